#include "platform/http/web_host_options.h"

#include <charconv>
#include <limits>
#include <optional>
#include <string_view>

#include "platform/text/text.h"

namespace tolvane::http {
namespace {

std::optional<uint64_t> ReadCount(std::string_view value, uint64_t max) {
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  if (ec != std::errc() || end != value.data() + value.size() || n > max) return std::nullopt;
  return n;
}

}  // namespace

void ParseWebHostOptions(const std::vector<std::string>& args, WebHostOptions& options,
                         std::vector<std::string>& warnings) {
  for (const std::string& arg : args) {
    std::string_view a(arg);
    size_t equals = a.find('=');
    if (!a.starts_with("--") || equals == std::string_view::npos) {
      warnings.push_back("Ignoring argument " + text::EscapeControlCharacters(arg) +
                         ": options are written --name=value");
      continue;
    }
    std::string_view name = a.substr(2, equals - 2);
    std::string_view value = a.substr(equals + 1);
    auto is = [&](std::string_view n) { return text::EqualsIgnoreCase(name, n); };
    auto number = [&](uint64_t max, auto& field) {
      if (auto n = ReadCount(value, max)) {
        field = static_cast<std::remove_reference_t<decltype(field)>>(*n);
      } else {
        warnings.push_back("Ignoring option " + text::EscapeControlCharacters(arg) +
                           ": not a number in range");
      }
    };
    auto seconds = [&](std::chrono::seconds& field) {
      uint64_t n = field.count();
      number(24 * 3600, n);
      field = std::chrono::seconds(n);
    };
    constexpr uint64_t kMaxSize = std::numeric_limits<uint32_t>::max();
    if (is("port")) {
      number(65535, options.port);
    } else if (is("secureport")) {
      number(65535, options.secure_port);
    } else if (is("certificate")) {
      options.certificate_file = std::string(value);
    } else if (is("maxsockets")) {
      number(kMaxSize, options.max_sockets);
    } else if (is("maxsecuresockets")) {
      number(kMaxSize, options.max_secure_sockets);
    } else if (is("maxsocketsperaddress")) {
      number(kMaxSize, options.max_sockets_per_address);
    } else if (is("headertimeout")) {
      seconds(options.header_timeout);
    } else if (is("buffersize")) {
      number(kMaxSize, options.max_header_bytes);
    } else if (is("urllength")) {
      number(kMaxSize, options.max_url_length);
    } else if (is("maxbodysize")) {
      number(std::numeric_limits<uint64_t>::max(), options.max_body_bytes);
    } else if (is("maxuploadsize")) {
      number(std::numeric_limits<uint64_t>::max(), options.max_upload_bytes);
    } else if (is("readtimeout")) {
      seconds(options.read_timeout);
    } else if (is("writetimeout")) {
      seconds(options.write_timeout);
    } else if (is("keepalive")) {
      seconds(options.keep_alive_timeout);
    } else if (is("baseurl")) {
      options.base_url = std::string(value);
    } else if (is("ssltype")) {
      options.ssl_type = std::string(value);
    } else if (is("uploadpath")) {
      options.upload_path = std::string(value);
    } else if (is("logging")) {
      options.logging = std::string(value);
    } else if (is("NetworkInterfaceIndex")) {
      options.network_interface_index = std::string(value);
    } else if (is("SecureNetworkInterfaceIndex")) {
      options.secure_network_interface_index = std::string(value);
    } else {
      warnings.push_back("Ignoring unknown option " + text::EscapeControlCharacters(arg));
    }
  }
}

}  // namespace tolvane::http
