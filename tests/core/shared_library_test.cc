// Libraries opened at first use: a present function is called through its
// slot; a missing library or function is named in the error.
#include <gtest/gtest.h>

#include <cstring>

#include "lumaret-core/shared_library.h"

namespace lumaret::core {
namespace {

TEST(SharedLibrary, BoundFunctionsAreTheLibrarysOwn) {
  auto library = SharedLibrary::open("libc.so.6");
  ASSERT_TRUE(library) << library.error().message();
  decltype(&std::strlen) length = nullptr;
  decltype(&std::strcmp) compare = nullptr;
  library->bind(length, "strlen").bind(compare, "strcmp");
  ASSERT_TRUE(library->check());
  EXPECT_EQ(length("seven c"), 7u);
  EXPECT_LT(compare("a", "b"), 0);
}

TEST(SharedLibrary, WhatCannotBeFoundIsNamed) {
  auto absent = SharedLibrary::open("liblumaret-absent.so.1");
  ASSERT_FALSE(absent);
  EXPECT_TRUE(absent.error().message().starts_with("loading liblumaret-absent.so.1: ")) << absent.error().message();

  auto library = SharedLibrary::open("libc.so.6");
  ASSERT_TRUE(library);
  decltype(&std::strlen) length = nullptr;
  void (*never)() = nullptr;
  void (*nor)() = nullptr;
  library->bind(never, "lumaret_no_such_function").bind(length, "strlen").bind(nor, "lumaret_nor_this");
  EXPECT_EQ(never, nullptr);
  EXPECT_NE(length, nullptr);
  auto checked = library->check();
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message(), "libc.so.6 lacks lumaret_no_such_function, which this program calls");
}

}  // namespace
}  // namespace lumaret::core
