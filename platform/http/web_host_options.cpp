#include "platform/http/web_host_options.h"

#include <charconv>
#include <limits>
#include <optional>
#include <string_view>
#include <type_traits>

#include "platform/text/text.h"

namespace tolvane::http {
namespace {

// What an option's value is, for reading it and for the help text.
enum class Kind { kNumber, kBytes, kSeconds, kText, kNoEffect };

struct Option {
  std::string_view name;
  Kind kind;
  uint64_t min, max;  // numbers only
  void (*set_number)(WebHostOptions&, uint64_t);
  std::string WebHostOptions::*text;  // texts only
  std::string (*show)(const WebHostOptions&);
  std::string_view meaning;
};

template <auto Field>
void SetNumber(WebHostOptions& options, uint64_t n) {
  auto& field = options.*Field;
  using T = std::remove_reference_t<decltype(field)>;
  if constexpr (std::is_arithmetic_v<T>)
    field = static_cast<T>(n);
  else
    field = T(static_cast<typename T::rep>(n));
}

template <auto Field>
std::string ShowNumber(const WebHostOptions& options) {
  const auto& field = options.*Field;
  if constexpr (std::is_arithmetic_v<std::remove_cvref_t<decltype(field)>>)
    return std::to_string(field);
  else
    return std::to_string(field.count());
}

template <auto Field>
std::string ShowText(const WebHostOptions& options) {
  return options.*Field;
}

template <auto Field>
constexpr Option Number(std::string_view name, Kind kind, uint64_t min, uint64_t max,
                        std::string_view meaning) {
  return {name, kind, min, max, &SetNumber<Field>, nullptr, &ShowNumber<Field>, meaning};
}

template <auto Field>
constexpr Option Text(std::string_view name, Kind kind, std::string_view meaning) {
  return {name, kind, 0, 0, nullptr, Field, &ShowText<Field>, meaning};
}

constexpr uint64_t kMax32 = std::numeric_limits<uint32_t>::max();
constexpr uint64_t kMax64 = std::numeric_limits<uint64_t>::max();
constexpr uint64_t kDay = 24 * 3600;
// The smallest head limit that serves: a browser's portal request (its user agent, accept and
// client-hint headers, the session header) takes 1-2 KiB, a client API call with a token and
// two names of 255 bytes hex-encoded about 1.5 KiB.
constexpr uint64_t kMinHeaderBytes = 4 * 1024;
// The shortest target limit that serves: the portal's longest addresses (its pictures, named by
// their content's digest) take under 100 bytes, a client API call's "/api" four.
constexpr uint64_t kMinUrlLength = 1024;
// The smallest body limit that serves: a portal event may carry a typed text of up to 64 KiB,
// a client action a few colours.
constexpr uint64_t kMinBodyBytes = 128 * 1024;

using O = WebHostOptions;
const Option kOptions[] = {
    Number<&O::port>("port", Kind::kNumber, 1, 65535, "HTTP port"),
    Number<&O::secure_port>("secureport", Kind::kNumber, 1, 65535,
                            "HTTPS port, opened only with --certificate"),
    Text<&O::certificate_file>("certificate", Kind::kText,
                               "PEM file holding the certificate chain and the private key"),
    Number<&O::max_sockets>("maxsockets", Kind::kNumber, 1, kMax32,
                            "open connections of the HTTP listener"),
    Number<&O::max_secure_sockets>("maxsecuresockets", Kind::kNumber, 1, kMax32,
                                   "open connections of the HTTPS listener"),
    Number<&O::max_sockets_per_address>("maxsocketsperaddress", Kind::kNumber, 1, kMax32,
                                        "open connections of one remote address per listener"),
    Number<&O::max_header_bytes>("buffersize", Kind::kBytes, kMinHeaderBytes, kMax32,
                                 "largest request head"),
    Number<&O::max_url_length>("urllength", Kind::kBytes, kMinUrlLength, kMax32,
                               "longest request target"),
    Number<&O::max_body_bytes>("maxbodysize", Kind::kBytes, kMinBodyBytes, kMax64,
                               "largest request body, except library uploads"),
    Number<&O::max_upload_bytes>("maxuploadsize", Kind::kBytes, 1, kMax64,
                                 "largest library upload"),
    Number<&O::header_timeout>("headertimeout", Kind::kSeconds, 1, kDay,
                               "time for the TLS handshake and a request head"),
    Number<&O::read_timeout>("readtimeout", Kind::kSeconds, 1, kDay,
                             "time for reading one request"),
    Number<&O::write_timeout>("writetimeout", Kind::kSeconds, 1, kDay,
                              "time for writing one answer"),
    Number<&O::keep_alive_timeout>("keepalive", Kind::kSeconds, 1, kDay,
                                   "idle time of a kept-alive connection"),
    Number<&O::summary_cache_bytes>("summarycache", Kind::kBytes, 0, kMax64,
                                    "most memory for ready library summaries (0: an eighth of "
                                    "the machine's)"),
    Text<&O::base_url>("baseurl", Kind::kNoEffect, "accepted, no effect"),
    Text<&O::ssl_type>("ssltype", Kind::kNoEffect, "accepted, no effect"),
    Text<&O::upload_path>("uploadpath", Kind::kNoEffect, "accepted, no effect"),
    Text<&O::logging>("logging", Kind::kNoEffect, "accepted, no effect"),
    Text<&O::network_interface_index>("NetworkInterfaceIndex", Kind::kNoEffect,
                                      "accepted, no effect"),
    Text<&O::secure_network_interface_index>("SecureNetworkInterfaceIndex", Kind::kNoEffect,
                                             "accepted, no effect"),
};

// A whole number in decimal digits; nullopt when `value` is not one, `too_large` set when it is
// one too large to hold.
std::optional<uint64_t> ReadNumber(std::string_view value, bool& too_large) {
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  too_large = ec == std::errc::result_out_of_range;
  if (end != value.data() + value.size() || (ec != std::errc() && !too_large)) return std::nullopt;
  return n;
}

}  // namespace

OptionsRead ParseWebHostOptions(const std::vector<std::string>& args, WebHostOptions& options) {
  OptionsRead read;
  for (const std::string& arg : args) {
    std::string_view a(arg);
    const std::string shown = text::EscapeControlCharacters(arg);
    if (a == "--help") {
      read.help = true;
      continue;
    }
    // A value after a blank or a word on its own would be dropped, and the server would start
    // on settings the administrator did not choose.
    size_t equals = a.find('=');
    if (!a.starts_with("--") || equals == std::string_view::npos) {
      read.errors.push_back("Argument " + shown +
                            " is not an option: options are written --name=value");
      continue;
    }
    std::string_view name = a.substr(2, equals - 2);
    std::string_view value = a.substr(equals + 1);
    const Option* option = nullptr;
    for (const Option& o : kOptions)
      if (text::EqualsIgnoreCase(name, o.name)) option = &o;
    if (option == nullptr) {
      read.warnings.push_back("Ignoring unknown option " + shown);
      continue;
    }
    if (option->text != nullptr) {
      if (option->kind == Kind::kText && value.empty()) {
        read.errors.push_back("Option " + shown + ": a file name is needed");
        continue;
      }
      options.*option->text = std::string(value);
      continue;
    }
    bool too_large = false;
    std::optional<uint64_t> n = ReadNumber(value, too_large);
    if (!n) {
      read.errors.push_back("Option " + shown + ": not a whole number");
    } else if (too_large || *n < option->min || *n > option->max) {
      read.errors.push_back("Option " + shown + ": out of range (" + std::to_string(option->min) +
                            " to " + std::to_string(option->max) + ")");
    } else {
      option->set_number(options, *n);
    }
  }
  return read;
}

std::string WebHostOptionsHelp(const WebHostOptions& defaults) {
  std::string help =
      "Options, written --name=value (names ignore letter case); --help prints this table.\n";
  for (const Option& o : kOptions) {
    std::string left = "  --" + std::string(o.name) + "=";
    switch (o.kind) {
      case Kind::kNumber:
        left += "N";
        break;
      case Kind::kBytes:
        left += "BYTES";
        break;
      case Kind::kSeconds:
        left += "SECONDS";
        break;
      case Kind::kText:
        left += "FILE";
        break;
      case Kind::kNoEffect:
        left += "TEXT";
        break;
    }
    std::string shown = o.show(defaults);
    std::string line =
        left + std::string(left.size() < 38 ? 38 - left.size() : 1, ' ') + std::string(o.meaning);
    if (o.kind != Kind::kNoEffect)
      line += " (default: " + (shown.empty() ? std::string("none") : shown) + ")";
    help += line + "\n";
  }
  return help;
}

}  // namespace tolvane::http
