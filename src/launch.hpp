#pragma once
// The application's run routine.

namespace parlimo {

// Builds and runs the application; ends the process when the window closes, or stops it when
// the application cannot be built.
[[noreturn]] void launch();

}  // namespace parlimo
