// A second launch of an application with the single-instance guard. It ends with code 0 when
// another instance took its launch; as the only instance it ends with 3 from its setup, or,
// given "--fail-setup", as the shell ends a program whose setup failed.
#include <string_view>

#include "desktop_config/context.h"
#include "shell/app.h"
#include "shell/backend.h"

using namespace quintell;

int main(int argc, char** argv) {
  auto backend = shell::make_gtk_backend(argc, argv);
  if (!backend) return 2;
  auto context = config::generate_context(config::compiled_assets());
  if (!context) return 2;
  shell::Builder builder;
  builder.single_instance([](const shell::App&, auto, auto) {});
  bool fail_setup = argc > 1 && std::string_view(argv[1]) == "--fail-setup";
  builder.setup([fail_setup](const shell::App& app) -> Result<void> {
    if (fail_setup) return fail("no window");
    app.request_exit(3);
    return {};
  });
  auto app = std::move(builder).build(std::move(*context), *backend);
  if (!app) return 2;
  shell::run(*app, {});
}
