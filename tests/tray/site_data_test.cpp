// The pages' site data of each configuration folder, and what was kept before it was so carried
// over once.
#include "tray/site_data.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "testkit.hpp"

namespace {

namespace fs = std::filesystem;
using namespace plasketon_tray;

TEST(SiteData, EachConfigurationFolderHasItsOwn) {
  testkit::TempDir dir;
  fs::create_directories(dir / "one");
  fs::create_directories(dir / "two");
  fs::create_directory_symlink(dir / "one", dir / "one again");
  const auto one = site_data::of(dir / "one", dir / "share", dir / "cache");
  const auto two = site_data::of(dir / "two", dir / "share", dir / "cache");
  EXPECT_NE(one.data, two.data);
  EXPECT_NE(one.cache, two.cache);
  EXPECT_EQ(one.data.parent_path(), dir / "share" / "profiles");
  EXPECT_EQ(one.cache.parent_path(), dir / "cache" / "profiles");
  EXPECT_EQ(one.data.filename(), one.cache.filename());
  // One folder by another name, or written otherwise, is the same profile.
  EXPECT_EQ(site_data::of(dir / "one again", dir / "share", dir / "cache").data, one.data);
  EXPECT_EQ(site_data::of(dir / "two" / ".", dir / "share", dir / "cache").data, two.data);
}

TEST(SiteData, WhatWasKeptForEveryProfileGoesToTheFirstToStartOnce) {
  testkit::TempDir dir;
  const auto shared = dir / "share";
  fs::create_directories(shared / "localstorage");
  fs::create_directories(shared / "storage");
  testkit::write_file(shared / "localstorage" / "plasketon_localhost_0.localstorage", "draft");
  testkit::write_file(shared / "storage" / "salt", "salt");
  const auto one = site_data::of(dir / "one", shared, dir / "cache");
  const auto two = site_data::of(dir / "two", shared, dir / "cache");

  ASSERT_TRUE(site_data::carry_over(shared, one.data).has_value());
  EXPECT_EQ(testkit::read_file(one.data / "localstorage" / "plasketon_localhost_0.localstorage"), "draft");
  EXPECT_EQ(testkit::read_file(one.data / "storage" / "salt"), "salt");
  EXPECT_FALSE(fs::exists(shared / "localstorage"));
  EXPECT_FALSE(fs::exists(shared / "storage"));

  // The next profile finds nothing to take; the first keeps what it has.
  ASSERT_TRUE(site_data::carry_over(shared, two.data).has_value());
  EXPECT_FALSE(fs::exists(two.data));
  fs::create_directories(shared / "localstorage");
  testkit::write_file(shared / "localstorage" / "late", "late");
  ASSERT_TRUE(site_data::carry_over(shared, one.data).has_value());
  EXPECT_TRUE(fs::exists(shared / "localstorage" / "late"));
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(shared / "profiles")) ++entries;
  EXPECT_EQ(entries, 1u) << "nothing left half-gathered";

  // No shared folder at all: nothing to do.
  EXPECT_TRUE(site_data::carry_over(dir / "nowhere", dir / "nowhere" / "profiles" / "x").has_value());
}

}  // namespace
