#include "service/signin/signed_in_client.hpp"

#include <chrono>

namespace ormelvik::service {

namespace {

constexpr auto kTokenRequestLimit = std::chrono::seconds(60);

}  // namespace

SignedInClient::SignedInClient()
    : tokenRequests_{NewCurlHttpClient({.timeout = kTokenRequestLimit, .followRedirects = false}),
                     std::make_shared<oauth2::AuthStyleMemory>()} {}

Status SignedInClient::UseToken(const ContextPtr& renewCtx, const oauth2::Config& config,
                                const oauth2::Token& token, oauth2::TokenObserver onRenewed) {
  auto base = NewCurlHttpClient();
  if (!base) return Fail("could not create http client");
  auto client = std::make_shared<oauth2::TokenClient>(renewCtx, config, token, std::move(base),
                                                      tokenRequests_, std::move(onRenewed));
  std::lock_guard lk(mu_);
  client_ = std::move(client);
  return Ok();
}

std::shared_ptr<HttpClient> SignedInClient::Client() {
  std::lock_guard lk(mu_);
  return client_;
}

void SignedInClient::Logout() {
  auto plain = NewCurlHttpClient();
  std::lock_guard lk(mu_);
  client_ = std::move(plain);
}

}  // namespace ormelvik::service
