/*
 * A second launch reshows the main window; a new-window request goes to the URL opener instead.
 */
#include "app/second_instance.h"

#include "app/tray.h"

namespace quintell::desktop {

void on_second_instance(const shell::App& app, std::vector<std::string>, std::string) { show_main_window(app); }

void on_new_window_request(const shell::App& app, const std::string& url) { (void)app.open_url(url); }

}  // namespace quintell::desktop
