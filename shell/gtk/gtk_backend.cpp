/*
 * Runs the program on a GtkApplication. run starts the main loop, the first local command line
 * reports the start, and later launches arrive as second-instance events. Work from other threads
 * reaches the main loop through post, which stops accepting once the loop has returned. Message
 * dialogs answer their callback once, and release_all tears down windows before trays.
 */
#include "gtk_backend.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>

#include "desktop_paths/config_directory.h"
#include "gtk_tray.h"
#include "termination_signals.h"
#include "quintell/log.h"

namespace quintell::shell::gtk {

GtkBackend::GtkBackend(int argc, char** argv) : argc_(argc), argv_(argv), main_thread_(std::this_thread::get_id()) {}

GtkBackend::~GtkBackend() {
  // Stopping the service keeps pending launch reads from handing on a launch once the backend is
  // gone; closing the lock file releases its flock.
  if (instance_service_) g_socket_service_stop(instance_service_.get());
  if (instance_lock_ >= 0) close(instance_lock_);
}

void GtkBackend::attach(BackendEvents events, const config::Context& context) {
  events_ = std::move(events);
  assets_ = context.assets;
  icon_ = context.default_window_icon;
  identifier_ = context.config.identifier;
}

GtkApplication* GtkBackend::application(const char* id, GApplicationFlags flags) {
  if (!app_) {
    // Command-line handling is always added so every launch reaches on_command_line; later calls
    // return this same app with its first id and flags.
    app_.reset(gtk_application_new(id, GApplicationFlags(flags | G_APPLICATION_HANDLES_COMMAND_LINE)));
    g_signal_connect(app_.get(), "command-line", G_CALLBACK(on_command_line), this);
  }
  return app_.get();
}

// The first command line is this process's own start; later ones come from second launches.
gint GtkBackend::on_command_line(GApplication* app, GApplicationCommandLine* line, gpointer data) {
  auto* self = static_cast<GtkBackend*>(data);
  if (!g_application_command_line_get_is_remote(line)) {
    // A repeated local command line is ignored, so started runs and the hold is taken only once.
    if (self->running_) return 0;
    self->running_ = true;
    // Windows come and go (closing one only hides it); the application lives until it quits.
    g_application_hold(app);
    if (self->started_) self->started_();
    return 0;
  }
  std::vector<std::string> args;
  // The returned strings are owned here and freed right after copying.
  gchar** argv = g_application_command_line_get_arguments(line, nullptr);
  for (gchar** a = argv; a && *a; ++a) args.emplace_back(*a);
  g_strfreev(argv);
  const gchar* cwd = g_application_command_line_get_cwd(line);
  if (self->events_.second_instance) self->events_.second_instance(std::move(args), cwd ? cwd : "");
  return 0;
}

int GtkBackend::run(std::function<void()> started) {
  started_ = std::move(started);
  // When claim_single_instance already made the app, that one is run and NON_UNIQUE is ignored.
  auto* app = application(nullptr, G_APPLICATION_NON_UNIQUE);
  // This object lives only while the main loop runs.
  TerminationSignals signals([this] {
    if (events_.termination_signal) events_.termination_signal();
  });
  int status = g_application_run(G_APPLICATION(app), argc_, argv_);
  {
    std::lock_guard lock(post_mutex_);
    // Posts after the loop has returned are refused instead of queued on a loop that will never
    // run them.
    accepting_ = false;
  }
  // A code given to quit wins over the loop's own status.
  return quit_code_.value_or(status);
}

void GtkBackend::quit(int code) {
  // The first code is kept; later quits still ask the loop to end. Before any app exists only the
  // code is recorded, for run to return.
  if (!quit_code_) quit_code_ = code;
  if (app_) g_application_quit(G_APPLICATION(app_.get()));
}

bool GtkBackend::post(std::function<void()> job) {
  std::lock_guard lock(post_mutex_);
  if (!accepting_) return false;
  // g_main_context_invoke would run the job on the calling thread while nobody owns the
  // context (before the loop starts, after it ends); a source waits for the main loop.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  // The job runs once, since the source removes itself, and its heap copy is deleted by the
  // destroy notify whether or not it ran.
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(job)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source, g_main_context_default());
  // The attached context keeps its own reference to the source.
  g_source_unref(source);
  return true;
}

bool GtkBackend::on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

void GtkBackend::end_process(int code) {
  // _exit skips stdio flushing, so all open streams are flushed by hand first.
  std::fflush(nullptr);
  // Not exit(): the runtime's workers may still run, and static destructors would race them.
  _exit(code);
}

Result<void> GtkBackend::open_url(const std::string& url) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    GErrorPtr owned(error);
    // The error can be null on failure, so the message falls back.
    return fail(fmt::format("could not open {}: {}", url, error ? error->message : "unknown error"));
  }
  return {};
}

Result<std::filesystem::path> GtkBackend::config_dir(std::string_view id) { return paths::config_directory(id); }

void GtkBackend::show_message(const MessageDialog& dialog, std::function<void(bool)> on_answer) {
  GtkWindow* parent = nullptr;
  if (dialog.parent)
    if (auto it = windows_.find(*dialog.parent); it != windows_.end()) parent = GTK_WINDOW(it->second->window);
  auto type = dialog.kind == MessageDialog::Kind::warning ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO;
  // With custom buttons the stock OK is dropped and the pair becomes accept and cancel.
  auto buttons = dialog.buttons ? GTK_BUTTONS_NONE : GTK_BUTTONS_OK;
  GtkWidget* widget = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, type, buttons, "%s", dialog.message.c_str());
  gtk_window_set_title(GTK_WINDOW(widget), dialog.title.c_str());
  if (dialog.buttons) {
    gtk_dialog_add_button(GTK_DIALOG(widget), dialog.buttons->first.c_str(), GTK_RESPONSE_ACCEPT);
    gtk_dialog_add_button(GTK_DIALOG(widget), dialog.buttons->second.c_str(), GTK_RESPONSE_CANCEL);
  }
  auto* handler = new std::function<void(bool)>(std::move(on_answer));
  g_signal_connect_data(
      widget, "response",
      G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer data) {
        auto& answer = *static_cast<std::function<void(bool)>*>(data);
        // OK counts for the single-button dialog, accept for the custom pair; any other response,
        // such as closing, is false.
        bool confirmed = response == GTK_RESPONSE_ACCEPT || response == GTK_RESPONSE_OK;
        // Once: the dialog goes now, whatever else would answer it later.
        if (answer) std::exchange(answer, nullptr)(confirmed);
        gtk_widget_destroy(GTK_WIDGET(dialog));
      }),
      handler,
      [](gpointer data, GClosure*) {
        auto* answer = static_cast<std::function<void(bool)>*>(data);
        // A dialog destroyed without a response (its parent went) still answers: false.
        if (*answer) (*answer)(false);
        // After a normal response the callback is already empty, so it never answers twice.
        delete answer;
      },
      GConnectFlags(0));
  gtk_window_present(GTK_WINDOW(widget));
}

void GtkBackend::release_all() {
  // Destroying a window runs forget_window, which changes the map.
  std::vector<GtkWidget*> windows;
  for (auto& [label, win] : windows_) windows.push_back(win->window);
  for (auto* w : windows) gtk_widget_destroy(w);
  trays_.clear();
}

GdkPixbuf* pixbuf_of(const config::RgbaImage& image) {
  // A mismatch between buffer and dimensions gives null: a 2x3 image needs exactly 24 bytes.
  if (image.width == 0 || image.height == 0 || image.rgba.size() != std::size_t(image.width) * image.height * 4)
    return nullptr;
  GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, int(image.width), int(image.height),
                                                int(image.width * 4));
  // The pixbuf keeps its own reference to the bytes.
  g_bytes_unref(bytes);
  return pixbuf;
}

}  // namespace quintell::shell::gtk

namespace quintell::shell {

Result<std::shared_ptr<Backend>> make_gtk_backend(int& argc, char**& argv) {
  // GTK may remove its own options from argc and argv, so both are taken by reference and the
  // backend keeps the trimmed ones.
  if (!gtk_init_check(&argc, &argv)) return fail("cannot open the display: GTK could not be initialised");
  return std::make_shared<gtk::GtkBackend>(argc, argv);
}

}  // namespace quintell::shell
