#pragma once

#include <QObject>
#include <QString>

// The terms of a feed search.
class SearchCriteria final : public QObject
{
public:
    // How the feed orders its results.
    enum SortOrder { SiteOrder = 1, NewestFirst = 2, MostViewedFirst = 3 };

    SearchCriteria() = default;

    QString keywords() const { return keywords_; }
    void setKeywords(const QString &keywords);
    QString author() const { return author_; }
    int sortOrder() const { return sortOrder_; }

private:
    QString keywords_;
    QString author_;
    int sortOrder_ = SiteOrder;
};
