// The single-instance guard: GApplication's uniqueness on the session bus, and without a bus a
// lock file plus a UNIX socket in the user's runtime directory.
#include <fcntl.h>
#include <gio/gunixsocketaddress.h>
#include <sys/file.h>
#include <unistd.h>

#include <fmt/format.h>

#include <chrono>
#include <thread>

#include "gtk_backend.h"

namespace quintell::shell::gtk {
namespace {

// What a second launch passes on: its working directory, then its arguments, each ended by NUL.
std::string launch_message(int argc, char** argv) {
  GString cwd(g_get_current_dir());
  std::string message = std::string(cwd.get()) + '\0';
  for (int i = 0; i < argc; ++i) message += std::string(argv[i]) + '\0';
  return message;
}

std::pair<std::string, std::vector<std::string>> read_launch_message(std::string_view message) {
  std::vector<std::string> fields;
  while (!message.empty()) {
    auto end = message.find('\0');
    fields.emplace_back(message.substr(0, end));
    if (end == std::string_view::npos) break;
    message.remove_prefix(end + 1);
  }
  if (fields.empty()) return {};
  std::string cwd = std::move(fields.front());
  fields.erase(fields.begin());
  return {std::move(cwd), std::move(fields)};
}

gboolean on_incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
  auto* backend = static_cast<GtkBackend*>(data);
  // The sender writes a few bytes and closes; a stalled one is not waited for long.
  g_socket_set_timeout(g_socket_connection_get_socket(connection), 2);
  GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection));
  std::string message;
  char buffer[4096];
  for (;;) {
    gssize n = g_input_stream_read(in, buffer, sizeof buffer, nullptr, nullptr);
    if (n <= 0) break;
    message.append(buffer, std::size_t(n));
    if (message.size() > (1u << 20)) break;
  }
  auto [cwd, args] = read_launch_message(message);
  if (backend->events().second_instance) backend->events().second_instance(std::move(args), std::move(cwd));
  return TRUE;
}

}  // namespace

Result<bool> GtkBackend::claim_single_instance(const std::string& id) {
  auto* app = application(id.c_str(), GApplicationFlags(0));
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(app), nullptr, &error)) {
    GErrorPtr owned(error);
    return fail(fmt::format("could not register the application: {}", error->message));
  }
  // Without a session bus the registration "succeeds" for every instance.
  if (!g_application_get_dbus_connection(G_APPLICATION(app))) return claim_without_bus(id);
  if (!g_application_get_is_remote(G_APPLICATION(app))) return true;
  // Hands this launch's command line to the running instance.
  g_application_run(G_APPLICATION(app), argc_, argv_);
  return false;
}

Result<bool> GtkBackend::claim_without_bus(const std::string& id) {
  auto dir = std::filesystem::path(g_get_user_runtime_dir());
  auto lock_path = dir / (id + ".lock");
  auto socket_path = dir / (id + ".socket");
  int fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return fail(fmt::format("could not open {}: {}", lock_path.string(), g_strerror(errno)));

  if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
    instance_lock_ = fd;  // held, and so the lock, until the process ends
    unlink(socket_path.c_str());
    GObjectPtr<GSocketAddress> address(g_unix_socket_address_new(socket_path.c_str()));
    instance_service_.reset(g_socket_service_new());
    GError* error = nullptr;
    if (!g_socket_listener_add_address(G_SOCKET_LISTENER(instance_service_.get()), address.get(), G_SOCKET_TYPE_STREAM,
                                       G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &error)) {
      GErrorPtr owned(error);
      return fail(fmt::format("could not listen on {}: {}", socket_path.string(), error->message));
    }
    g_signal_connect(instance_service_.get(), "incoming", G_CALLBACK(on_incoming), this);
    g_socket_service_start(instance_service_.get());
    return true;
  }
  close(fd);

  // Another instance holds the lock; it may not be listening yet.
  auto message = launch_message(argc_, argv_);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  GObjectPtr<GSocketClient> client(g_socket_client_new());
  GObjectPtr<GSocketAddress> address(g_unix_socket_address_new(socket_path.c_str()));
  for (;;) {
    GObjectPtr<GSocketConnection> connection(
        g_socket_client_connect(client.get(), G_SOCKET_CONNECTABLE(address.get()), nullptr, nullptr));
    if (connection) {
      GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection.get()));
      g_output_stream_write_all(out, message.data(), message.size(), nullptr, nullptr, nullptr);
      g_io_stream_close(G_IO_STREAM(connection.get()), nullptr, nullptr);
      break;
    }
    // The running instance does not take the launch: this process still ends (code 0).
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace quintell::shell::gtk
