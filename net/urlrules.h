#pragma once

#include <QUrl>

class QNetworkReply;

// What this layer does with the addresses that replies hand it.
namespace UrlRules {

// Redirects followed for one request at most; a server that redirects in a circle
// must not keep a request going without end.
inline constexpr int kMaxRedirects = 10;

// The redirect target the reply names (invalid when there is none), resolved against
// the reply's address when it is relative; absolute targets stay exactly as named.
QUrl redirectTarget(const QNetworkReply *reply);

// Only http and https targets are followed: reply data must never make the program
// read a local file or speak another protocol.
bool isFollowable(const QUrl &target);

// The address as the log may show it: user names and passwords never reach the log.
QUrl forLog(const QUrl &url);

// The same as a text, for log lines and texts the user sees.
QString forText(const QUrl &url);

// The reply's error text with its address written as forText() writes it: the network
// module puts the whole address, password included, into some of its texts.
QString errorText(const QNetworkReply *reply);

} // namespace UrlRules
