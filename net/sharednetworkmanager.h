#pragma once

class QNetworkAccessManager;

// The one network access manager of the process; the proxy is chosen when it is made.
QNetworkAccessManager *sharedNetworkManager();

// Sets the application-wide proxy from "http_proxy" / "HTTP_PROXY", or leaves it alone.
void applyEnvironmentProxy();
// Sets the application-wide proxy from the platform's settings, or leaves it alone.
void applySystemProxy();
