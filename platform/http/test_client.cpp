/*
 * Sends one blocking HTTP/1.1 request with Boost.Beast, over plain TCP or TLS, and returns the
 * parsed answer as a Response. Exchange does the write and read on either stream type.
 * SendForTesting opens the connection and turns any exception into a status-0 response carrying
 * the error text.
 */
#include "platform/http/test_client.h"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <limits>

namespace tolvane::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;

// Takes either a tcp::socket or an ssl_stream, since Beast's read and write work on any
// synchronous stream.
template <typename Stream>
Response Exchange(Stream& stream, const Request& request) {
  bhttp::request<bhttp::string_body> message;
  message.method_string(request.method);
  message.target(request.target);
  message.version(11);
  message.set(bhttp::field::host, "localhost");
  for (const auto& [name, value] : request.headers) message.insert(name, value);
  message.body() = request.body;
  // Asks the server to close after one answer, so each call uses its own connection.
  message.keep_alive(false);
  // Sets Content-Length (or chunked encoding) from the body before writing.
  message.prepare_payload();
  bhttp::write(stream, message);
  beast::flat_buffer buffer;
  bhttp::response_parser<bhttp::string_body> parser;
  // Lifts the parser's default body limit so large test answers are read whole.
  parser.body_limit(std::numeric_limits<uint64_t>::max());
  bhttp::read(stream, buffer, parser);
  auto& answer = parser.get();
  Response response;
  response.status = static_cast<int>(answer.result_int());
  for (const auto& field : answer)
    response.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  response.body = std::move(answer.body());
  return response;
}

}  // namespace

Response SendForTesting(const TestClientOptions& options, const Request& request) {
  try {
    asio::io_context ioc;
    // A malformed address throws here and is caught below as a status-0 answer.
    tcp::endpoint endpoint(asio::ip::make_address(options.address), options.port);
    if (!options.secure) {
      tcp::socket socket(ioc);
      socket.connect(endpoint);
      return Exchange(socket, request);
    }
    asio::ssl::context context(asio::ssl::context::tls_client);
    // No certificate check, so self-signed test certificates are accepted.
    context.set_verify_mode(asio::ssl::verify_none);
    beast::ssl_stream<tcp::socket> stream(ioc, context);
    stream.next_layer().connect(endpoint);
    stream.handshake(asio::ssl::stream_base::client);
    return Exchange(stream, request);
  } catch (const std::exception& e) {
    Response failed;
    failed.status = 0;
    failed.body = e.what();
    return failed;
  }
}

}  // namespace tolvane::http
