/*
 * Asks each configured endpoint for the release manifest in turn and turns the first manifest that
 * reads as a release into an offer. A transport failure, a non-2xx status or a manifest that does
 * not fit moves on to the next endpoint. A bad endpoint URL, an unreadable body or a body that is
 * not JSON ends the search at once.
 */
#include <nlohmann/json.hpp>

#include "http_client.h"
#include "quintell/log.h"
#include "updater/updater.h"

namespace quintell::updater {

Task<Result<std::optional<UpdateOffer>>> find_update(UpdaterConfig config) {
  std::vector<std::string> headers{"Accept: application/json"};
  std::optional<Error> last_error;
  std::optional<ReleaseInfo> release;

  for (const auto& endpoint : config.endpoints) {
    auto url = endpoint_url(endpoint, config);
    if (!url) co_return std::unexpected(url.error());

    // The manifest is kept in memory (no body file), bounded by the configured size and timeout.
    HttpRequest request{*url, headers, config.max_manifest_bytes, config.manifest_timeout, std::nullopt};
    auto response = co_await http_get(std::move(request), config);
    if (!response) {
      log::error(log_target, "failed to check for updates: {}", response.error().text());
      last_error = response.error();
      continue;
    }
    // 204 is the server's way of saying "nothing for you", whatever else it sends.
    if (response->status == 204) co_return std::optional<UpdateOffer>{};
    // This skip records no error, so an earlier endpoint's failure, if any, is what gets reported.
    if (response->status < 200 || response->status > 299) {
      log::error(log_target, "update endpoint did not respond with a successful status code");
      continue;
    }
    if (response->body_error)
      co_return std::unexpected(Error::wrap("could not read the update response: ", *response->body_error));
    auto json = parse_json_body(response->body);
    if (!json) co_return std::unexpected(json.error());
    auto info = read_release_info(*json);
    if (!info) {
      log::error(log_target, "failed to deserialize update response: {}", info.error().text());
      last_error = info.error();
      continue;
    }
    release = std::move(*info);
    last_error.reset();
    break;
  }

  if (!release) {
    // With no recorded failure (every endpoint answered non-2xx, or there were none), the generic
    // text is returned.
    if (last_error) co_return std::unexpected(*last_error);
    co_return fail("Could not fetch a valid release JSON from the remote");
  }
  // Whether the release is newer than ours is decided by offer_for_release.
  co_return offer_for_release(*release, config);
}

}  // namespace quintell::updater
