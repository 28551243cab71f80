#include "http_client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "quintell/detail/waiter.h"

namespace quintell::updater {
namespace {

constexpr const char* user_agent = "quintell-updater/" QUINTELL_UPDATER_VERSION;

struct Transfer {
  std::string url;
  std::vector<std::string> headers;
  std::optional<std::string> ca_file;
  std::chrono::seconds stall_timeout;

  std::atomic<bool> abandoned{false};
  std::mutex mutex;
  bool done = false;
  detail::WaiterPtr waiter;
  Result<HttpResponse> result = fail("the request did not finish");
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->abandoned.load() ? 1 : 0;
}

Result<HttpResponse> perform(Transfer& t) {
  static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (global != CURLE_OK) return fail(fmt::format("could not set up the HTTP client: {}", curl_easy_strerror(global)));

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), curl_easy_cleanup);
  if (!easy) return fail("could not set up the HTTP client");
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(nullptr, curl_slist_free_all);
  for (const auto& h : t.headers) {
    auto* appended = curl_slist_append(header_list.get(), h.c_str());
    if (!appended) return fail("could not set up the HTTP client");
    header_list.release();
    header_list.reset(appended);
  }

  HttpResponse response;
  char error_text[CURL_ERROR_SIZE] = {};
  CURL* e = easy.get();
  curl_easy_setopt(e, CURLOPT_URL, t.url.c_str());
  curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  if (t.ca_file) curl_easy_setopt(e, CURLOPT_CAINFO, t.ca_file->c_str());
  curl_easy_setopt(e, CURLOPT_USERAGENT, user_agent);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, header_list.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &response.body);
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(t.stall_timeout.count()));
  curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_text);

  CURLcode code = curl_easy_perform(e);
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &response.status);
  if (code == CURLE_OK) return response;
  Error error{t.abandoned ? std::string("the request was abandoned")
                          : error_text[0] ? std::string(error_text)
                                          : std::string(curl_easy_strerror(code)),
              {}};
  // A 3xx here is a redirect that could not be followed: the request failed, no status was final.
  if (response.status == 0 || (response.status >= 300 && response.status <= 399)) return std::unexpected(std::move(error));
  response.body_error = std::move(error);
  return response;
}

// Kept out of the coroutine: g++ 12 destroys lambda temporaries of a co_await expression twice.
auto finished(const std::shared_ptr<Transfer>& transfer) {
  return detail::async_suspend(
      [transfer](const detail::WaiterPtr& w) {
        std::lock_guard lock(transfer->mutex);
        if (transfer->done) return false;
        transfer->waiter = w;
        return true;
      },
      [transfer](const detail::WaiterPtr&) {
        transfer->abandoned = true;
        std::lock_guard lock(transfer->mutex);
        transfer->waiter.reset();
      },
      asio::use_awaitable);
}

}  // namespace

Task<Result<HttpResponse>> http_get(std::string url, std::vector<std::string> headers, const UpdaterConfig& config) {
  auto transfer = std::make_shared<Transfer>();
  transfer->url = std::move(url);
  transfer->headers = std::move(headers);
  if (config.ca_file) transfer->ca_file = config.ca_file->string();
  transfer->stall_timeout = config.stall_timeout;

  // curl blocks, so each transfer has a thread of its own; the thread owns its share of the
  // transfer and ends soon after an abandon, without anyone waiting for it.
  try {
    std::thread([transfer] {
      auto result = perform(*transfer);
      detail::WaiterPtr waiter;
      {
        std::lock_guard lock(transfer->mutex);
        transfer->result = std::move(result);
        transfer->done = true;
        waiter = std::move(transfer->waiter);
      }
      if (waiter) waiter->complete({});
    }).detach();
  } catch (const std::system_error& e) {
    co_return fail(fmt::format("could not start the request: {}", e.what()));
  }

  co_await finished(transfer);

  std::lock_guard lock(transfer->mutex);
  co_return std::move(transfer->result);
}

}  // namespace quintell::updater
