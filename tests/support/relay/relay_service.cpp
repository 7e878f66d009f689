#include "support/relay/relay_service.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <sstream>

namespace kelvo::test {
namespace {

using Fields = RelayService::Fields;
using Request = RelayService::Request;

constexpr std::string_view kEndOfHeaders = "\r\n\r\n";
constexpr std::string_view kStreamSuffix = "_STREAM";

// What stands before and after the first `separator`.
std::pair<std::string, std::string> Cut(const std::string& text, std::string_view separator) {
  const size_t at = text.find(separator);
  if (at == std::string::npos) return {text, ""};
  return {text.substr(0, at), text.substr(at + separator.size())};
}

std::optional<Request> TakeHttpRequest(std::string& input) {
  const size_t head_size = input.find(kEndOfHeaders);
  if (head_size == std::string::npos) return std::nullopt;

  Request request;
  std::istringstream head(input.substr(0, head_size));
  std::string target;
  std::string line;
  head >> request.method >> target >> line;
  std::tie(request.path, request.query) = Cut(target, "?");
  while (std::getline(head >> std::ws, line, '\r')) request.headers.insert(Cut(line, ": "));

  const auto length = request.headers.find("Content-Length");
  const size_t body_size = length == request.headers.end() ? 0 : std::stoul(length->second);
  const size_t body_start = head_size + kEndOfHeaders.size();
  if (input.size() < body_start + body_size) return std::nullopt;
  request.body = input.substr(body_start, body_size);
  request.time = std::chrono::steady_clock::now();
  input.erase(0, body_start + body_size);
  return request;
}

std::string HttpAnswer(const RelayService::Answer& answer) {
  return "HTTP/1.1 " + std::to_string(answer.status) + " Status\r\n" +
         (answer.location.empty() ? "" : "Location: " + answer.location + "\r\n") +
         "Content-Length: " + std::to_string(answer.body->size()) + "\r\n\r\n" + *answer.body;
}

std::string PercentDecoded(std::string text) {
  for (size_t at = 0; (at = text.find('%', at)) != std::string::npos; ++at) {
    text.replace(at, 3, 1, static_cast<char>(std::stoi(text.substr(at + 1, 2), nullptr, 16)));
  }
  return text;
}

Fields QueryFields(const std::string& query) {
  Fields fields;
  std::istringstream parts(query);
  for (std::string part; std::getline(parts, part, '&');) {
    const auto [name, value] = Cut(part, "=");
    fields[name] = PercentDecoded(value);
  }
  return fields;
}

Fields JsonFields(const std::string& json) {
  Fields fields;
  rapidjson::Document document;
  if (document.Parse(json).HasParseError() || !document.IsObject()) return fields;
  // The iterators' != is ambiguous in C++20, which rules out a range-based loop.
  for (rapidjson::SizeType i = 0; i < document.MemberCount(); ++i) {
    const auto& member = document.MemberBegin()[i];
    if (member.value.IsString()) fields[member.name.GetString()] = member.value.GetString();
  }
  return fields;
}

std::string Quoted(const std::string& text) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer(buffer).String(text);
  return buffer.GetString();
}

// A successful answer with the `names` of `fields`, and with `more`, which is JSON already.
std::string Success(Fields& fields, std::initializer_list<const char*> names,
                    const std::string& more) {
  std::string json = R"({"errcode":0,)";
  for (const char* name : names) json += Quoted(name) + ':' + Quoted(fields[name]) + ',';
  return json + more + '}';
}

std::string Errcode(int errcode) { return R"({"errcode":)" + std::to_string(errcode) + '}'; }

}  // namespace

RelayService::RelayService(const TlsServer::Address& address,
                           const CertificateAuthority::Identity& identity, std::string signal_relay,
                           std::string stream_relay)
    : signal_relay_(std::move(signal_relay)),
      stream_relay_(std::move(stream_relay)),
      server_(address, identity, {std::bind_front(&RelayService::OnInput, this)}) {}

void RelayService::Script(const std::string& path, const Answer& answer) {
  server_.Locked([&] { scripts_[path] = answer; });
}

std::optional<Request> RelayService::TakeRequest(const std::string& path, Duration limit) {
  return requests.TakeIf([&](const Request& request) { return request.path == path; }, limit);
}

size_t RelayService::registered() {
  return server_.Locked([this] { return masters_.size(); });
}

void RelayService::OnInput(TlsServer::Client client, std::string& input) {
  while (const auto request = TakeHttpRequest(input)) {
    Answer answer = scripts_[request->path];
    if (!answer.body) answer.body = Serve(*request);
    server_.After(answer.delay, [=, this] { server_.Send(client, HttpAnswer(answer)); });
    requests.Push(*request);
  }
}

std::string RelayService::Serve(const Request& request) {
  const std::string& path = request.path;
  if (path.ends_with("/reqturn")) return Register(JsonFields(request.body));
  if (path.ends_with("/queryturn")) return Query(JsonFields(request.body), path == "/v1/queryturn");
  if (path.ends_with("/delturn")) return Release(QueryFields(request.query));
  return Errcode(-1);
}

std::string RelayService::Register(Fields master) {
  masters_[{master["appid"], master["turnid"]}] = master;
  return Success(master, {"turnid"}, RelayLists());
}

// The first version knows one relay for each id, and the stream relay under an id of its own.
std::string RelayService::Query(Fields ids, bool first_version) {
  std::string turnid = ids["turnid"];
  const bool for_stream = first_version && turnid.ends_with(kStreamSuffix);
  if (for_stream) turnid.resize(turnid.size() - kStreamSuffix.size());
  const auto master = masters_.find({ids["appid"], turnid});
  if (master == masters_.end()) return Errcode(kUnknownId);

  const std::string relay = Quoted(for_stream ? stream_relay_ : signal_relay_);
  return Success(master->second, {"turnid", "uuid", "mastercode", "masterinfo"},
                 first_version ? R"("tls_addr":)" + relay : RelayLists());
}

std::string RelayService::Release(Fields ids) {
  const size_t released = std::erase_if(masters_, [&](const auto& entry) {
    return entry.first.second == ids["turnid"] && entry.second.at("uuid") == ids["uuid"];
  });
  return Errcode(released > 0 ? 0 : kUnknownId);
}

std::string RelayService::RelayLists() const {
  const auto list = [](const std::string& relay) {
    return R"([{"tls_addr":)" + Quoted(relay) + R"(,"srvtype":1}])";
  };
  return R"("signal_addrs":)" + list(signal_relay_) + R"(,"addrs":)" + list(stream_relay_);
}

}  // namespace kelvo::test
