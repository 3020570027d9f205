#pragma once
// The harness programs' app command "report": prints "REPORT <json>" on stdout, where the test
// reads it, and answers null.

#include <cstdio>
#include <variant>

#include "shell/gtk/app_builder.hpp"

namespace gui_test {

enum class AfterReport { go_on, end_program };

// Ends the program after the report when `after` says so, or when the report is an object with
// "done": true.
inline void answer_report(shell::CommandCall& call, AfterReport after) {
  const auto* args = std::get_if<shell::Json>(&call.args);
  const shell::Json report = args ? *args : shell::Json();
  std::printf("REPORT %s\n",
              report.dump(-1, ' ', false, shell::Json::error_handler_t::replace).c_str());
  std::fflush(stdout);
  call.responder.resolve(nullptr);
  if (after == AfterReport::end_program || (report.is_object() && report.value("done", false)))
    shell::exit_app(0);
}

}  // namespace gui_test
