#pragma once

#include "site/suggester.h"

// Completions from the user names on the site's channel search page.
class ChannelSuggest final : public Suggester
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ChannelSuggest)

public:
    using Suggester::Suggester;

    void suggest(const QString &query) override;

signals:
    void ready(const QStringList &suggestions);

public slots:
    void handleNetworkData(const QByteArray &bytes);
};
