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

// A second launch writes its message at once and closes. Its reading never blocks the main
// loop, and the whole message has one bound: a sender that stalls or paces its bytes is cut off
// when the bound runs out, and its launch is dropped.
constexpr guint launch_message_bound_ms = 2000;
constexpr std::size_t launch_message_cap = 1u << 20;

struct LaunchRead {
  GtkBackend* backend;
  GObjectPtr<GSocketService> service;  // stopped when the backend goes: then nothing is handed on
  GObjectPtr<GSocketConnection> connection;
  GObjectPtr<GCancellable> cancellable{g_cancellable_new()};
  GSource* timer = nullptr;
  bool timed_out = false;
  std::string message;
  char buffer[4096];
};

void read_more(LaunchRead* read);

void finish(LaunchRead* read, bool deliver) {
  g_source_destroy(read->timer);
  g_source_unref(read->timer);
  g_io_stream_close(G_IO_STREAM(read->connection.get()), nullptr, nullptr);
  if (deliver && g_socket_service_is_active(read->service.get()) && read->backend->events().second_instance) {
    auto [cwd, args] = read_launch_message(read->message);
    read->backend->events().second_instance(std::move(args), std::move(cwd));
  }
  delete read;
}

void on_read(GObject* stream, GAsyncResult* result, gpointer data) {
  auto* read = static_cast<LaunchRead*>(data);
  gssize n = g_input_stream_read_finish(G_INPUT_STREAM(stream), result, nullptr);
  if (n > 0) {
    read->message.append(read->buffer, std::size_t(n));
    if (read->message.size() <= launch_message_cap) {
      read_more(read);
      return;
    }
  }
  finish(read, !read->timed_out);
}

void read_more(LaunchRead* read) {
  GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(read->connection.get()));
  g_input_stream_read_async(in, read->buffer, sizeof read->buffer, G_PRIORITY_DEFAULT, read->cancellable.get(), on_read,
                            read);
}

gboolean on_time_out(gpointer data) {
  auto* read = static_cast<LaunchRead*>(data);
  read->timed_out = true;
  g_cancellable_cancel(read->cancellable.get());  // the pending read ends, and with it the launch
  return G_SOURCE_REMOVE;
}

gboolean on_incoming(GSocketService* service, GSocketConnection* connection, GObject*, gpointer data) {
  auto* read = new LaunchRead{
      .backend = static_cast<GtkBackend*>(data),
      .service = GObjectPtr<GSocketService>(G_SOCKET_SERVICE(g_object_ref(service))),
      .connection = GObjectPtr<GSocketConnection>(G_SOCKET_CONNECTION(g_object_ref(connection))),
  };
  read->timer = g_timeout_source_new(launch_message_bound_ms);
  g_source_set_callback(read->timer, on_time_out, read, nullptr);
  g_source_attach(read->timer, g_main_context_get_thread_default());
  read_more(read);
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
