#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Counters of the running server, exposed on the monitoring port. Counting
// takes no lock: each thread counts into a shard of its own, and a scrape
// sums the shards. Label values come from fixed sets only: the route
// patterns registered at start-up, the nine methods, status codes and the
// enumerations below; never a raw path or a name.
namespace tenvar::metrics {

using Clock = std::chrono::steady_clock;

enum class StatementOutcome { kOk, kError, kSlow };
enum class TokenRefusal { kMissing, kMalformed, kBadSignature, kExpired, kKeyNotConfigured, kOther };
enum class SearchOutcome { kOk, kFailed, kTimeout, kTooLarge };

// A route pattern, interned when the route is registered. kNoRoute stands
// for requests that no route matched.
using RouteId = uint32_t;
inline constexpr RouteId kNoRoute = 0;
RouteId InternRoute(std::string_view pattern);

// HTTP
void ConnectionAccepted();
void ConnectionOpened();
void ConnectionClosed();
void RequestStarted();   // in flight from here
void RequestFinished();  // ... to here
// `method` indexes the nine accepted methods (kHttpMethods).
void CountRequest(std::size_t method, RouteId route, int status, Clock::duration took);
// A request the HTTP layer answered by itself (400, 413, 431).
void CountRefused(int status);
// A connection closed because its client took no byte of an answer in time.
void CountSendTimeout();
// An answer cut because the spool's disk bound was reached.
void CountSpoolOverflow();

// Database
void PoolTaken(bool from_idle);
void PoolReturned(bool kept_idle);
// An idle connection handed straight to a waiter, whose slot was already counted in use.
void PoolIdleTaken();
void PoolClosed(std::size_t idle);
void ObservePoolWait(Clock::duration waited);
void CountStatement(StatementOutcome outcome, Clock::duration took);
void CountUnsentStatement();  // failed for want of a connection
void CountConnectionFailure();

// Passwords
void HashWaiting(int delta);
void ObserveHash(Clock::duration took);

// Tokens
void CountTokenRefusal(TokenRefusal reason);
// A login refused by the failed-login throttle, without hashing.
void CountLoginThrottled();

// Search
void CountSearch(SearchOutcome outcome, Clock::duration took);

// Every metric in the Prometheus text exposition format (version 0.0.4).
std::string Exposition();

inline constexpr std::string_view kExpositionContentType = "text/plain; version=0.0.4; charset=utf-8";

}  // namespace tenvar::metrics
