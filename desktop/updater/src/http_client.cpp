#include "http_client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <exception>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include "quintell/detail/waiter.h"

namespace quintell::updater {
namespace {

constexpr const char* user_agent = "quintell-updater/" QUINTELL_UPDATER_VERSION;

struct Transfer {
  HttpRequest request;
  std::optional<std::string> ca_file;
  std::chrono::seconds stall_timeout;

  std::atomic<bool> abandoned{false};
  std::atomic<bool> ended{false};  // the thread has nothing left to do and can be joined at once
  std::mutex mutex;
  bool done = false;
  detail::Waiter* waiter = nullptr;
  Result<HttpResponse> result = fail("the request did not finish");

  // Used by the request thread only, once it runs.
  std::ofstream file;
  HttpResponse response;
  std::optional<std::string> body_fault;  // why the body callback stopped the transfer
  std::exception_ptr body_exception;
  std::chrono::steady_clock::time_point deadline;
  bool timed_out = false;
};

std::string too_large(const Transfer& t) { return fmt::format("the response is larger than {} bytes", t.request.max_body_bytes); }
std::string write_failed(const Transfer& t) {
  return fmt::format("could not write the download to {}", t.request.body_file->string());
}

bool is_https(std::string_view url) {
  if (url.size() < 6) return false;
  std::string scheme;
  for (char c : url.substr(0, 6)) scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme == "https:";
}

// curl is C: nothing may be thrown through it, so a failure here stops the transfer instead.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::size_t n = size * count;
  try {
    if (n > t.request.max_body_bytes - t.response.body_bytes) {
      t.body_fault = too_large(t);
      return 0;
    }
    if (t.file.is_open()) {
      t.file.write(data, static_cast<std::streamsize>(n));
      if (!t.file) {
        t.body_fault = write_failed(t);
        return 0;
      }
    } else {
      t.response.body.append(data, n);
    }
    t.response.body_bytes += n;
    return n;
  } catch (...) {
    t.body_exception = std::current_exception();
    return 0;
  }
}

// Called after every piece received and at least once a second besides.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  if (t.abandoned) return 1;
  t.timed_out = std::chrono::steady_clock::now() >= t.deadline;
  return t.timed_out ? 1 : 0;
}

std::string exception_text(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return fmt::format("the response could not be kept: {}", x.what());
  } catch (...) {
    return "the response could not be kept";
  }
}

// The text of a failed transfer: our own words where we set the bound that ended it.
std::string failure_text(Transfer& t, CURL* e, CURLcode code, const char* curl_text) {
  if (t.abandoned) return "the request was abandoned";
  if (t.body_fault) return *t.body_fault;
  if (t.body_exception) return exception_text(t.body_exception);
  if (code == CURLE_FILESIZE_EXCEEDED) return too_large(t);
  if (t.timed_out)
    return fmt::format("the request did not end within {:g} s",
                       std::chrono::duration<double>(t.request.timeout).count());
  if (code == CURLE_UNSUPPORTED_PROTOCOL && is_https(t.request.url)) {
    // curl has moved on to the refused address when it stops.
    char* location = nullptr;
    curl_easy_getinfo(e, CURLINFO_EFFECTIVE_URL, &location);
    if (location && !is_https(location))
      return fmt::format("refused to follow a redirect from https to {}", location);
  }
  return curl_text[0] ? std::string(curl_text) : std::string(curl_easy_strerror(code));
}

// curl's process-wide set-up, once. It brings up OpenSSL, whose own clean-up at exit is
// registered then: see `request_threads` for why that must come first.
CURLcode curl_setup() {
  static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  return code;
}

Result<HttpResponse> perform(Transfer& t) {
  if (CURLcode global = curl_setup(); global != CURLE_OK)
    return fail(fmt::format("could not set up the HTTP client: {}", curl_easy_strerror(global)));

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), curl_easy_cleanup);
  if (!easy) return fail("could not set up the HTTP client");
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(nullptr, curl_slist_free_all);
  for (const auto& h : t.request.headers) {
    auto* appended = curl_slist_append(header_list.get(), h.c_str());
    if (!appended) return fail("could not set up the HTTP client");
    header_list.release();
    header_list.reset(appended);
  }

  char error_text[CURL_ERROR_SIZE] = {};
  CURL* e = easy.get();
  curl_easy_setopt(e, CURLOPT_URL, t.request.url.c_str());
  curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect must not undo the transport security that the URL asked for.
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, is_https(t.request.url) ? "https" : "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  if (t.ca_file) curl_easy_setopt(e, CURLOPT_CAINFO, t.ca_file->c_str());
  curl_easy_setopt(e, CURLOPT_USERAGENT, user_agent);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, header_list.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(t.stall_timeout.count()));
  // Refused at the announced length already; the body callback holds a server that lies or sends chunks.
  curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(t.request.max_body_bytes));
  curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_text);

  t.deadline = std::chrono::steady_clock::now() + t.request.timeout;
  CURLcode code = curl_easy_perform(e);
  HttpResponse response = std::move(t.response);
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &response.status);
  if (t.file.is_open()) {
    t.file.close();
    if (!t.file && code == CURLE_OK)
      response.body_error = Error{write_failed(t), {}};
  }
  if (code == CURLE_OK) return response;
  Error error{failure_text(t, e, code, error_text), {}};
  // A 3xx here is a redirect that could not be followed: the request failed, no status was final.
  if (response.status == 0 || (response.status >= 300 && response.status <= 399)) return std::unexpected(std::move(error));
  response.body_error = std::move(error);
  return response;
}

void run(const std::shared_ptr<Transfer>& transfer) {
  try {
    auto result = perform(*transfer);
    detail::Waiter* waiter;
    {
      std::lock_guard lock(transfer->mutex);
      transfer->result = std::move(result);
      transfer->done = true;
      waiter = std::exchange(transfer->waiter, nullptr);
    }
    if (waiter) waiter->wake({});
  } catch (...) {
    // Only allocation can fail here; the awaiting task then sees the prepared "did not finish".
    std::lock_guard lock(transfer->mutex);
    transfer->done = true;
    if (auto* waiter = std::exchange(transfer->waiter, nullptr)) waiter->wake({});
  }
  transfer->ended = true;
}

// curl blocks, so each transfer has a thread of its own. The threads are kept here rather than
// detached, so that the process's exit can stop and join them.
class RequestThreads {
 public:
  ~RequestThreads() { end_all(); }

  void start(const std::shared_ptr<Transfer>& transfer) {
    std::lock_guard lock(mutex_);
    std::erase_if(threads_, [](Entry& entry) {
      if (!entry.transfer->ended) return false;
      entry.thread.join();
      return true;
    });
    threads_.reserve(threads_.size() + 1);
    threads_.push_back({transfer, std::thread(run, transfer)});
  }

  void end_all() {
    std::vector<Entry> all;
    {
      std::lock_guard lock(mutex_);
      all.swap(threads_);
    }
    // An abandoned transfer stops at curl's next progress call, at least once a second.
    for (auto& entry : all) entry.transfer->abandoned = true;
    for (auto& entry : all) entry.thread.join();
  }

  std::size_t running() {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(threads_.begin(), threads_.end(),
                                                  [](const Entry& entry) { return !entry.transfer->ended; }));
  }

 private:
  struct Entry {
    std::shared_ptr<Transfer> transfer;
    std::thread thread;
  };
  std::mutex mutex_;
  std::vector<Entry> threads_;
};

RequestThreads& request_threads() {
  // Clean-ups at exit run in the reverse order of their registration: with curl set up first,
  // the keeper stops and joins the transfers that still run before OpenSSL is torn down under
  // them (a transfer that outlived it would touch freed state and leak its thread's).
  (void)curl_setup();
  static RequestThreads threads;
  return threads;
}

// Kept out of the coroutine: g++ 12 destroys lambda temporaries of a co_await expression twice.
auto finished(const std::shared_ptr<Transfer>& transfer, detail::Waiter& waiter) {
  return detail::async_suspend(
      waiter,
      [transfer](detail::Waiter* w) {
        std::lock_guard lock(transfer->mutex);
        if (transfer->done) return false;
        transfer->waiter = w;
        return true;
      },
      [transfer](detail::Waiter* w) {
        transfer->abandoned = true;
        std::lock_guard lock(transfer->mutex);
        if (transfer->waiter != w) return false;
        transfer->waiter = nullptr;
        return true;
      },
      asio::use_awaitable);
}

}  // namespace

Task<Result<HttpResponse>> http_get(HttpRequest request, const UpdaterConfig& config) {
  auto transfer = std::make_shared<Transfer>();
  transfer->request = std::move(request);
  if (config.ca_file) transfer->ca_file = config.ca_file->string();
  transfer->stall_timeout = config.stall_timeout;
  if (const auto& path = transfer->request.body_file) {
    transfer->file.open(*path, std::ios::binary | std::ios::trunc);
    if (!transfer->file) co_return fail(write_failed(*transfer));
  }

  try {
    request_threads().start(transfer);
  } catch (const std::exception& e) {
    co_return fail(fmt::format("could not start the request: {}", e.what()));
  }

  detail::Waiter waiter;
  co_await finished(transfer, waiter);

  std::lock_guard lock(transfer->mutex);
  co_return std::move(transfer->result);
}

void end_request_threads() { request_threads().end_all(); }

std::size_t running_request_threads() { return request_threads().running(); }

}  // namespace quintell::updater
