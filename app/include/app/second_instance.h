#pragma once
// One instance with one window: a second launch brings the running window back, and a page's
// request for a new window goes to the system's browser instead.
#include <string>
#include <vector>

#include "shell/app.h"

namespace quintell::desktop {

// The arguments and working directory of the second launch have no effect.
void on_second_instance(const shell::App& app, std::vector<std::string> args, std::string working_dir);

// Hands `url` to the URL opener, ignoring its failure; the in-app window is always denied.
void on_new_window_request(const shell::App& app, const std::string& url);

}  // namespace quintell::desktop
