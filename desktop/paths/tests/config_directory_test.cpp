// The configuration directory of the Linux build, from the XDG variables.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "desktop_paths/config_directory.h"

namespace quintell::paths {
namespace {

// Sets or removes a variable for one test and puts the old value back afterwards.
class ScopedEnv {
 public:
  // Saves the current value, or none when unset, before applying the new one, so the destructor
  // can restore either state.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    set(value);
  }
  ~ScopedEnv() { set(old_); }

 private:
  // A value, even an empty string, sets the variable; none removes it. This separates the "empty"
  // cases from the "unset" ones.
  void set(const std::optional<std::string>& value) {
    if (value)
      ::setenv(name_, value->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  const char* name_;
  std::optional<std::string> old_;
};

TEST(ConfigDirectory, FollowsXdgConfigHomeThenHome) {
  struct Case {
    const char* name;
    std::optional<std::string> xdg_config_home;
    std::optional<std::string> home;
    std::optional<std::string> expected;  // none: an error
  };
  // An empty or relative XDG_CONFIG_HOME falls back to HOME. When HOME is unset or empty and there
  // is no usable XDG_CONFIG_HOME, the result is the error.
  const Case cases[] = {
      {"XDG_CONFIG_HOME wins", "/xdg/config", "/home/ann", "/xdg/config/io.quintell.desktop"},
      {"unset XDG_CONFIG_HOME", std::nullopt, "/home/ann", "/home/ann/.config/io.quintell.desktop"},
      {"empty XDG_CONFIG_HOME", "", "/home/ann", "/home/ann/.config/io.quintell.desktop"},
      {"relative XDG_CONFIG_HOME is ignored", "config", "/home/ann", "/home/ann/.config/io.quintell.desktop"},
      {"neither", std::nullopt, std::nullopt, std::nullopt},
      {"empty HOME", std::nullopt, "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Destroyed in reverse order at the end of each pass, so every case starts from the variables
    // as they were before the test.
    ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg_config_home);
    ScopedEnv home("HOME", c.home);
    auto directory = config_directory("io.quintell.desktop");
    if (c.expected) {
      ASSERT_TRUE(directory) << directory.error().text();
      EXPECT_EQ(directory->string(), *c.expected);
    } else {
      ASSERT_FALSE(directory);
      EXPECT_EQ(directory.error().text(),
                "could not determine the user's configuration folder: neither XDG_CONFIG_HOME nor HOME is set");
    }
  }
}

}  // namespace
}  // namespace quintell::paths
