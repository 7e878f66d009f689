#include "framework/master/tcpturn/turn_service.h"

#include "common/config_values.h"
#include "framework/master/tcpturn/allocation_reply.h"
#include "kelvo/config.pb.h"
#include "networking/net_turn/service_json.h"

namespace kelvo::core {
namespace {

using Outcome = HttpResponse::Outcome;

constexpr const char* kAllocateV1Path = "/v1/reqturn";
constexpr const char* kAllocateV2Path = "/v2/reqturn";
constexpr const char* kReleaseV1Path = "/v1/delturn";
constexpr const char* kReleaseV2Path = "/v2/delturn";

HttpFields Tokens(const WanConfig& wan) {
  HttpFields tokens{{"Authorization", wan.jwt_token()},
                    {"x-entitlement-token", wan.entitlement_token()}};
  std::erase_if(tokens, [](const auto& token) { return token.second.empty(); });
  return tokens;
}

bool GaveUpWaiting(const HttpResponse& response) {
  return response.outcome == Outcome::kTimedOut || response.outcome == Outcome::kCancelled;
}

bool BlamesToken(const std::string& text) {
  return text.find("invalid.jwt") != std::string::npos ||
         text.find("not.authorized") != std::string::npos;
}

}  // namespace

TurnService::TurnService(const Config& config, LoggerPtr logger)
    : logger_(std::move(logger)),
      base_url_(GetRegionUrl(config)),
      turnid_(config.wan_config().wan_id()),
      appid_(TurnAppId(config.lan_config())),
      release_appid_(std::to_string(static_cast<uint16_t>(config.lan_config().broadcast_port()))) {}

std::string TurnService::allocation_url() const { return base_url_ + kAllocateV2Path; }

TurnService::Allocation TurnService::RequestTurnSrvInfoV2(const MasterIdentity& master,
                                                          const WanConfig& wan,
                                                          const std::stop_token& stop) const {
  HttpRequest request = AllocationRequest(kAllocateV2Path, turnid_, master);
  request.credentials = Tokens(wan);
  KELVO_LOG(logger_, kLogInfo, "RequestTurnSrvInfoV2 post async, url={}, body={}", request.url,
            *request.body);
  const HttpResponse response = HttpClient().Perform(request, stop);
  KELVO_LOG(logger_, kLogDetail, "RequestTurnSrvInfoV2 thread after post async");

  if (GaveUpWaiting(response)) {
    KELVO_LOG(logger_, kLogWarning, "RequestTurnSrvInfoV2 failed, result not ready after timeout");
    return {.result = kNoAnswer};
  }
  if (response.status == kHttpForbidden) return Refused(response.text);
  if (response.status != kHttpOk) {
    KELVO_LOG(logger_, kLogWarning, "RequestTurnSrvInfoV2 failed, status_code={}", response.status);
    return {.result = response.outcome == Outcome::kAnswered ? response.status : kTransportFailed};
  }

  KELVO_LOG(logger_, kLogInfo, "RequestTurnSrvInfoV2 , result={}", response.text);
  Allocation allocation;
  allocation.result = ParseTurnsrvInfoV2(response.text, {.turnid = turnid_, .uuid = master.uuid},
                                         allocation.relays, logger_);
  return allocation;
}

TurnService::Allocation TurnService::Refused(const std::string& text) const {
  const bool token_refused = BlamesToken(text);
  if (token_refused) {
    KELVO_LOG(logger_, kLogWarning, "RequestTurnSrvInfoV2 force stop, result={}", text);
  }
  return {.result = kHttpForbidden, .refusal = text, .token_refused = token_refused};
}

int TurnService::RequestTurnSrvInfoV1(TurnsrvInfo& out, const std::string& turnid,
                                      const MasterIdentity& master,
                                      const std::stop_token& stop) const {
  const HttpRequest request = AllocationRequest(kAllocateV1Path, turnid, master);
  KELVO_LOG(logger_, kLogInfo, "RequestTurnSrvInfoV1 post async, url={}, turnid={}, body={}",
            request.url, turnid, *request.body);
  const HttpResponse response = HttpClient().Perform(request, stop);

  if (GaveUpWaiting(response)) {
    KELVO_LOG(logger_, kLogWarning,
              "RequestTurnSrvInfoV1 failed, result not ready after timeout, turnid={}", turnid);
    return kNoAnswer;
  }
  if (response.status != kHttpOk) {
    KELVO_LOG(logger_, kLogWarning, "RequestTurnSrvInfoV1 failed, turnid={}, status_code={}",
              turnid, response.status);
    return kTransportFailed;
  }
  KELVO_LOG(logger_, kLogInfo, "RequestTurnSrvInfoV1, turnid={}, result={}", turnid, response.text);
  return ParseTurnsrvInfo(response.text, {.turnid = turnid_, .uuid = master.uuid}, out, logger_);
}

bool TurnService::Release(const std::string& uuid, const WanConfig& wan,
                          const std::stop_token& stop) const {
  HttpClient http;
  const auto release = [&](const char* path, const std::string& turnid, HttpFields tokens) {
    const HttpResponse response =
        http.Perform({.url = base_url_ + path,
                      .query = {{"appid", release_appid_}, {"uuid", uuid}, {"turnid", turnid}},
                      .credentials = std::move(tokens),
                      .timeout = kTimeout,
                      .wait_logger = logger_},
                     stop);
    KELVO_LOG(logger_, kLogInfo, "delturn http context: {}, statuscode: {}, errorcode: {}",
              response.text, response.status, response.error);
    return response.status == kHttpOk;
  };

  if (release(kReleaseV2Path, turnid_, Tokens(wan))) return true;
  if (wan.delturn_v1_fallback()) {
    release(kReleaseV1Path, turnid_, {});
    release(kReleaseV1Path, turnid_ + kStreamTurnIdSuffix, {});
  }
  return false;
}

HttpRequest TurnService::AllocationRequest(const char* path, const std::string& turnid,
                                           const MasterIdentity& master) const {
  return {.url = base_url_ + path,
          .body = ServiceRequestBody({{"appid", appid_},
                                      {"turnid", turnid},
                                      {"uuid", master.uuid},
                                      {"srvtype", std::to_string(kTurnServiceType)},
                                      {"mastercode", master.code},
                                      {"masterinfo", master.info}}),
          .timeout = kTimeout,
          .wait_logger = logger_};
}

}  // namespace kelvo::core
