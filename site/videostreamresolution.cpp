// The Video's resolution of its media stream's address: the video-information requests,
// their parsing, and the watch-page path.
#include "site/video.h"

#include "core/settingskeys.h"
#include "core/settingsstore.h"
#include "net/networkaccess.h"
#include "net/networkreply.h"
#include "net/urlrules.h"
#include "site/sitehosts.h"
#include "site/videodefinition.h"

#include <QDebug>
#include <QHash>
#include <QRegularExpression>

namespace {

const char kPreferredDefinition[] = "360p";

// Bytes percent-decoded once and read back as Latin-1 text, which ends at the first NUL.
QString percentDecoded(const QByteArray &bytes)
{
    QByteArray decoded = QByteArray::fromPercentEncoding(bytes);
    const qsizetype nul = decoded.indexOf('\0');
    if (nul >= 0)
        decoded.truncate(nul);
    return QString::fromLatin1(decoded);
}

// A field of the video-information reply that follows an "&"; the whole text must match.
QRegularExpression replyField(const char *key)
{
    return QRegularExpression(QRegularExpression::anchoredPattern(QLatin1String("^.*&")
                                                                  + QLatin1String(key)
                                                                  + QLatin1String("=([^&]+).*$")),
                              QRegularExpression::DotMatchesEverythingOption);
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The token may be encoded any number of times over. Decoding it pass after pass would take
// time in the square of its length, so escapes are decoded as they complete: a byte that a
// decoding gives may finish an escape with the two before it. Escapes never overlap, so this
// ends where repeated passes would; like them it ends at the first NUL.
QString fullyDecodedToken(const QString &token)
{
    const QByteArray bytes = token.toLatin1();
    QByteArray decoded;
    decoded.reserve(bytes.size());
    for (const char c : bytes) {
        decoded.append(c);
        for (qsizetype n = decoded.size(); n >= 3 && decoded.at(n - 3) == '%'; n -= 2) {
            const int high = hexValue(decoded.at(n - 2));
            const int low = hexValue(decoded.at(n - 1));
            if (high < 0 || low < 0)
                break;
            decoded.chop(3);
            decoded.append(char(high * 16 + low));
        }
        if (!decoded.isEmpty() && decoded.back() == '\0') {
            decoded.chop(1);
            break;
        }
    }
    return QString::fromLatin1(decoded);
}

QString escapedHost(const char *host)
{
    return QString::fromLatin1(host).replace(QLatin1Char('.'), QLatin1String("\\."));
}

// The download row fetches the address as it stands, so only web addresses are taken: an
// address that does not parse or names no host counts as no address at all.
bool isWebAddress(const QString &address)
{
    const QUrl url = QUrl::fromEncoded(address.toUtf8(), QUrl::StrictMode);
    const QString scheme = url.scheme();
    return url.isValid() && !url.host().isEmpty()
        && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

QString formatUrl(const QString &id, const QString &token, int formatCode)
{
    return QString(QLatin1String("http://") + QLatin1String(SiteHosts::kSite)
                   + QLatin1String("/get_video?video_id=%1&t=%2&eurl=&el=&ps=&asv=&fmt=%3"))
        .arg(id, token, QString::number(formatCode));
}

} // namespace

// The receivers of gotStreamUrl() and errorStreamUrl() may call back into this Video, so the
// order is seen by them: isResolving() already answers false during the signal, while
// resolving_ stays set until they have run, so that a resolveStreamUrl() from one of them only
// writes "Already loading stream URL for" instead of starting over. "Cannot get video info" and
// a failed request clear resolving_ before their signal instead.
void Video::endResolution(const std::function<void()> &emitOutcome)
{
    underWay_ = false;
    emitOutcome();
    resolving_ = false;
}

void Video::resolveStreamUrl()
{
    if (resolving_) {
        qDebug() << "Already loading stream URL for" << title_;
        return;
    }
    resolving_ = true;
    underWay_ = true;

    static const QRegularExpression watchPage(QRegularExpression::anchoredPattern(
        QLatin1String("^http://") + escapedHost(SiteHosts::kSite)
        + QLatin1String("/watch\\?v=([0-9A-Za-z_-]+).*")));
    const QRegularExpressionMatch match = watchPage.match(webpage_.toString());
    if (!match.hasMatch()) {
        const QString message =
            QLatin1String("Cannot get video id for %1").arg(UrlRules::forText(webpage_));
        endResolution([this, &message] { emit errorStreamUrl(message); });
        return;
    }
    id_ = match.captured(1);
    requestVideoInfo();
}

void Video::requestVideoInfo()
{
    const QStringList &suffixes = infoVariantSuffixes();
    if (infoVariant_ >= suffixes.size()) {
        resolving_ = false;
        underWay_ = false;
        emit errorStreamUrl(QStringLiteral("Cannot get video info"));
        return;
    }
    const QString text =
        QString(QLatin1String("http://") + QLatin1String(SiteHosts::kSite)
                + QLatin1String("/get_video_info?video_id=%1%2&ps=default&eurl=&gl=US&hl=en"))
            .arg(id_, suffixes.at(infoVariant_));
    NetworkReply *reply = sharedNetworkAccess()->get(QUrl(text, QUrl::TolerantMode));
    connect(reply, &NetworkReply::data, this, &Video::gotVideoInfo);
    connect(reply, &NetworkReply::error, this, &Video::errorVideoInfo);
}

void Video::gotVideoInfo(const QByteArray &bytes)
{
    const qsizetype nul = bytes.indexOf('\0');
    const QString text = QString::fromUtf8(nul >= 0 ? bytes.left(nul) : bytes);

    static const QRegularExpression tokenField = replyField("token");
    static const QRegularExpression mapField = replyField("url_encoded_fmt_stream_map");
    const QRegularExpressionMatch token = tokenField.match(text);
    if (token.hasMatch())
        streamToken_ = fullyDecodedToken(token.captured(1));
    // A reply that lacks one of the two fields leads on to the next variant; its token is kept.
    const QRegularExpressionMatch map = mapField.match(text);
    if (!token.hasMatch() || !map.hasMatch()) {
        ++infoVariant_;
        requestVideoInfo();
        return;
    }
    const QString streamMap = percentDecoded(map.captured(1).toUtf8());
    const int preferredCode = videoDefinitionCode(QLatin1String(kPreferredDefinition));

    QHash<int, QString> otherStreams;
    const QStringList items = streamMap.split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString &item : items) {
        bool hasCode = false;
        bool hasAddress = false;
        int code = 0;
        QString address;
        const QStringList pieces = item.split(QLatin1Char('&'), Qt::SkipEmptyParts);
        for (const QString &piece : pieces) {
            const QString value = piece.mid(piece.indexOf(QLatin1Char('=')) + 1);
            if (piece.startsWith(QLatin1String("itag="))) {
                code = value.toInt();
                hasCode = true;
            } else if (piece.startsWith(QLatin1String("url="))) {
                address = percentDecoded(value.toUtf8());
                hasAddress = true;
            }
        }
        if (!hasCode || !hasAddress || !isWebAddress(address))
            continue;
        if (code == preferredCode) {
            takeStream(address, code);
            return;
        }
        otherStreams.insert(code, address);
    }

    const QList<int> &codes = videoDefinitionCodes();
    for (qsizetype i = codes.indexOf(preferredCode) - 1; i >= 0; --i) {
        const auto found = otherStreams.constFind(codes.at(i));
        if (found != otherStreams.constEnd()) {
            takeStream(found.value(), found.key());
            return;
        }
    }

    const QString message = tr("Cannot get video stream for %1").arg(UrlRules::forText(webpage_));
    endResolution([this, &message] { emit errorStreamUrl(message); });
}

void Video::errorVideoInfo(QNetworkReply *reply)
{
    resolving_ = false;
    emit errorStreamUrl(tr("Network error: %1 for %2")
                            .arg(UrlRules::errorText(reply), UrlRules::forText(reply->url())));
}

void Video::takeStream(const QString &address, int formatCode)
{
    qDebug() << "Found format" << formatCode;
    streamUrl_ = QUrl::fromEncoded(address.toUtf8(), QUrl::StrictMode);
    formatCode_ = formatCode;
    endResolution([this] { emit gotStreamUrl(streamUrl_); });
}

// The watch-page path: nothing connects it, but it stays usable.
void Video::scrapeWebPage(const QByteArray &bytes)
{
    static const QRegularExpression tokenParameter(QStringLiteral("&t=([^&\"]+)"));
    const QRegularExpressionMatch token = tokenParameter.match(QString::fromUtf8(bytes));
    if (!token.hasMatch()) {
        endResolution([this] { emit errorStreamUrl(QStringLiteral("Error parsing video page")); });
        return;
    }
    streamToken_ = token.captured(1).replace(QLatin1String("%3D"), QLatin1String("="));

    const QString definition =
        SettingsStore::instance()->value(QLatin1String(SettingsKeys::kDefinition)).toString();
    int code = videoDefinitionCode(definition);
    // An unknown or missing definition means the usual one; no stream has code 0.
    if (code == 0)
        code = videoDefinitionCode(QLatin1String(kPreferredDefinition));
    if (code == videoDefinitionCode(QLatin1String(kPreferredDefinition)))
        useFormatUrl(formatUrl(id_, streamToken_, code), code);
    else
        probeFormatUrl(code);
}

void Video::useFormatUrl(const QString &url, int formatCode)
{
    streamUrl_ = QUrl(url, QUrl::TolerantMode);
    formatCode_ = formatCode;
    endResolution([this] { emit gotStreamUrl(streamUrl_); });
}

void Video::probeFormatUrl(int formatCode)
{
    formatCode_ = formatCode;
    const QUrl url(formatUrl(id_, streamToken_, formatCode), QUrl::TolerantMode);
    NetworkReply *reply = sharedNetworkAccess()->head(url);
    connect(reply, qOverload<QNetworkReply *>(&NetworkReply::finished), this,
            &Video::gotHeadHeaders);
}

void Video::gotHeadHeaders(QNetworkReply *reply)
{
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status == 200) {
        useFormatUrl(formatUrl(id_, streamToken_, formatCode_), formatCode_);
        return;
    }
    const int preferredCode = videoDefinitionCode(QLatin1String(kPreferredDefinition));
    const QList<int> &codes = videoDefinitionCodes();
    const qsizetype index = codes.indexOf(formatCode_);
    const int lowerCode = index > 0 ? codes.at(index - 1) : preferredCode;
    if (lowerCode == preferredCode)
        useFormatUrl(formatUrl(id_, streamToken_, lowerCode), lowerCode);
    else
        probeFormatUrl(lowerCode);
}
