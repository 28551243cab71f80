// How the server answers and what it received: files in its folder, on every platform.
#include "update_server.h"

#include <fstream>

namespace updater_test {

std::string UpdateServer::url(std::string_view path) const {
  return (tls_ ? std::string("https://") + tls_host : std::string("http://127.0.0.1")) + ":" + std::to_string(port_) +
         std::string(path);
}

void UpdateServer::route(const std::string& path, nlohmann::json how) {
  routes_[path] = std::move(how);
  // Written whole and renamed, so the server never reads half a file.
  auto temp = dir_.path() / "routes.json.new";
  write_file(temp, routes_.dump());
  std::filesystem::rename(temp, dir_.path() / "routes.json");
}

void UpdateServer::put_file(const std::string& name, std::string_view bytes) {
  write_file(dir_.path() / "files" / name, bytes);
}

std::vector<nlohmann::json> UpdateServer::requests() const {
  std::vector<nlohmann::json> out;
  std::ifstream in(dir_.path() / "requests.jsonl");
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(nlohmann::json::parse(line));
  return out;
}

}  // namespace updater_test
