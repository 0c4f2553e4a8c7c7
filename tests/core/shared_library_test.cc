// Libraries opened at first use: a present function is called through its
// slot; a missing library or function is named in the error.
#include <gtest/gtest.h>

#include <cstring>

#include "lumaret-core/shared_library.h"

namespace lumaret::core {
namespace {

// The slots take their types from the C declarations, so calls through them are checked by the
// compiler like direct calls.
struct Strings {
  decltype(&std::strlen) length;
  decltype(&std::strcmp) compare;
};

TEST(SharedLibrary, BoundFunctionsAreTheLibrarysOwn) {
  const auto bind_all = [](SharedLibrary& library, Strings& table) {
    library.bind(table.length, "strlen").bind(table.compare, "strcmp");
  };
  auto table = SharedLibrary::load<Strings>("libc.so.6", bind_all);
  ASSERT_TRUE(table) << table.error().message();
  EXPECT_EQ(table->length("seven c"), 7u);
  EXPECT_LT(table->compare("a", "b"), 0);

  // `load_once` hands out a pointer to a table, and the next line compares two such pointers: the
  // second call must give the same table, not an equal copy.
  auto once = SharedLibrary::load_once<Strings>("libc.so.6", bind_all);
  ASSERT_TRUE(once);
  EXPECT_EQ(SharedLibrary::load_once<Strings>("libc.so.6", bind_all).value(), *once);
  EXPECT_EQ((*once)->length("abc"), 3u);
}

TEST(SharedLibrary, WhatCannotBeFoundIsNamed) {
  auto absent = SharedLibrary::open("liblumaret-absent.so.1");
  ASSERT_FALSE(absent);
  // Only the start is compared; what follows the colon is left open.
  EXPECT_TRUE(absent.error().message().starts_with("loading liblumaret-absent.so.1: ")) << absent.error().message();

  auto library = SharedLibrary::open("libc.so.6");
  ASSERT_TRUE(library);
  decltype(&std::strlen) length = nullptr;
  void (*never)() = nullptr;
  void (*nor)() = nullptr;
  // A missing function leaves its slot null and does not stop the chain, so "strlen" is still
  // bound after the first miss. The failure comes out in `check`, which names the first missing
  // function and not the second.
  library->bind(never, "lumaret_no_such_function").bind(length, "strlen").bind(nor, "lumaret_nor_this");
  EXPECT_EQ(never, nullptr);
  EXPECT_NE(length, nullptr);
  auto checked = library->check();
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message(), "libc.so.6 lacks lumaret_no_such_function, which this program calls");
}

}  // namespace
}  // namespace lumaret::core
