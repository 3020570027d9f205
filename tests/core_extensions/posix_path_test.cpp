// The page's path commands under POSIX rules.

#include "shell/core/posix_path.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace pp = shell::posix_path;

// Holds one input path and the expected answer of each of the five single-path functions.
struct OnePath {
  std::string path, basename, dirname, extname, normalized;
  bool absolute;
};

// basename and dirname ignore trailing slashes, while normalize keeps them. dirname keeps doubled
// slashes and never resolves dots, whereas normalize collapses both. In an absolute path, ".."
// above the root is dropped, so "/a/b/../../.." gives "/", and "a/.." normalizes to ".". A
// leading-dot name has no extension, and "name." has ".".
TEST(PosixPath, SinglePathRules) {
  const std::vector<OnePath> cases = {
      {"/home/ana/notes.txt", "notes.txt", "/home/ana", ".txt", "/home/ana/notes.txt", true},
      {"/home/ana/", "ana", "/home", "", "/home/ana/", true},
      {"/", "", "/", "", "/", true},
      {"//a//b", "b", "//a", "", "/a/b", true},
      {"", "", ".", "", ".", false},
      {".", ".", ".", "", ".", false},
      {"..", "..", ".", "", "..", false},
      {"file", "file", ".", "", "file", false},
      {".bashrc", ".bashrc", ".", "", ".bashrc", false},
      {"archive.tar.gz", "archive.tar.gz", ".", ".gz", "archive.tar.gz", false},
      {"name.", "name.", ".", ".", "name.", false},
      {"a/./b/../c", "c", "a/./b/..", "", "a/c", false},
      {"../../x", "x", "../..", "", "../../x", false},
      {"a/..", "..", "a", "", ".", false},
      {"/../x/..", "..", "/../x", "", "/", true},
      {"/a/b/../../..", "..", "/a/b/../..", "", "/", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pp::basename(c.path), c.basename) << c.path;
    EXPECT_EQ(pp::dirname(c.path), c.dirname) << c.path;
    EXPECT_EQ(pp::extname(c.path), c.extname) << c.path;
    EXPECT_EQ(pp::normalize(c.path), c.normalized) << c.path;
    EXPECT_EQ(pp::is_absolute(c.path), c.absolute) << c.path;
  }
}

// The suffix is cut only when it ends the name and the name is longer than it; "txt" leaves the
// dot behind.
TEST(PosixPath, BasenameCutsTheGivenSuffixOnlyFromALongerName) {
  EXPECT_EQ(pp::basename("/a/notes.txt", ".txt"), "notes");
  EXPECT_EQ(pp::basename("/a/notes.txt", "txt"), "notes.");
  EXPECT_EQ(pp::basename("/a/.txt", ".txt"), ".txt");
  EXPECT_EQ(pp::basename("/a/notes.txt", ".md"), "notes.txt");
}

// join normalizes the joined text, keeping a trailing slash and giving "." for nothing. resolve
// takes the last absolute part as its base and falls back to the given directory when there is
// none. It drops the trailing slash and stops ".." at the root.
TEST(PosixPath, JoinAndResolve) {
  using Parts = std::vector<std::string>;
  EXPECT_EQ(pp::join({}), ".");
  EXPECT_EQ(pp::join(Parts{"", ""}), ".");
  EXPECT_EQ(pp::join(Parts{"a", "", "b/", "../c"}), "a/c");
  EXPECT_EQ(pp::join(Parts{"/a", "/b"}), "/a/b");
  EXPECT_EQ(pp::join(Parts{"a", "b/"}), "a/b/");

  EXPECT_EQ(pp::resolve({}, "/work"), "/work");
  EXPECT_EQ(pp::resolve(Parts{"x", "y/"}, "/work"), "/work/x/y");
  EXPECT_EQ(pp::resolve(Parts{"/a", "/b", "c"}, "/work"), "/b/c");
  EXPECT_EQ(pp::resolve(Parts{"/a", "", "../.."}, "/work"), "/");
  EXPECT_EQ(pp::resolve(Parts{"../.."}, "/work/x"), "/");
}

}  // namespace
