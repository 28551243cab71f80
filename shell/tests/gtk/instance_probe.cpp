// A second launch of an application with the single-instance guard. It ends with code 0 when
// another instance took its launch; as the only instance it ends with 3 from its setup.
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
  builder.setup([](const shell::App& app) -> Result<void> {
    app.request_exit(3);
    return {};
  });
  auto app = std::move(builder).build(std::move(*context), *backend);
  if (!app) return 2;
  shell::run(*app, {});
}
