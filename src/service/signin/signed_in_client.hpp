#pragma once
// The HTTP client through which every call to the service is made. After a
// sign-in or a restored token it signs each request and renews the token when
// it runs out; after a sign-out it is a plain client; before either there is
// none. Every service asks for it at each call, so a new sign-in reaches them
// all at once.
#include <memory>
#include <mutex>

#include "core/context.hpp"
#include "core/error.hpp"
#include "platform/http/http_client.hpp"
#include "platform/oauth2/oauth2.hpp"
#include "platform/oauth2/oauth2_client.hpp"

namespace ormelvik::service {

class SignedInClient : public HTTPClientProvider {
 public:
  SignedInClient();

  // Token requests: the sign-in's exchange and every renewal go through
  // these, so the way the token endpoint takes the client's credentials,
  // once learnt, serves both. Bounded in time, since renewals run under
  // contexts that may never end.
  const oauth2::TokenEndpoint& TokenRequests() const { return tokenRequests_; }

  // From now on calls carry `token`. Its renewals run under `renewCtx`, go
  // to the token endpoint of `config` and are reported to `onRenewed`.
  Status UseToken(const ContextPtr& renewCtx, const oauth2::Config& config, const oauth2::Token& token,
                  oauth2::TokenObserver onRenewed);
  // nullptr before any sign-in or restore.
  std::shared_ptr<HttpClient> Client() override;
  // The client becomes a plain one, without authorization.
  void Logout();

 private:
  const oauth2::TokenEndpoint tokenRequests_;

  std::mutex mu_;
  std::shared_ptr<HttpClient> client_;
};

}  // namespace ormelvik::service
