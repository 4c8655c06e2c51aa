#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPixmap>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <chrono>

class AppScope;
class QNetworkAccessManager;
class QNetworkReply;

// Pictures named by address (product and category avatars), downloaded once in the
// background and kept in memory for the whole run. Asking for a picture never blocks:
// the answer is empty until it has arrived, and `finished` says when to paint again.
// A picture that fails keeps its placeholder and is not fetched again on every repaint;
// `retryFailed` fetches the failed ones once more (the scope's cache does so by itself when
// the network returns and when the catalogue reloads).
class ImageCache : public QObject {
    Q_OBJECT
public:
    enum class State { absent, loading, loaded, failed };

    struct Options {
        // Relative addresses are taken against this one.
        QUrl baseUrl{};
        std::chrono::milliseconds transferTimeout = std::chrono::seconds(20);
        // Trusted in addition to the system's authorities (a test service's own CA).
        QList<QSslCertificate> extraCaCertificates{};
    };

    explicit ImageCache(Options options, QObject* parent = nullptr);
    explicit ImageCache(QObject* parent = nullptr) : ImageCache(Options{}, parent) {}

    // The one cache of a scope, made on first use; it lives as long as the scope.
    static ImageCache& of(AppScope& scope);

    // The picture scaled to fit `size` (aspect kept); empty while loading, after a
    // failure and for an empty address. The first request starts the download.
    QPixmap pixmap(const QString& address, QSize size, qreal devicePixelRatio = 1.0);
    State state(const QString& address) const;

    // Fetches every failed picture again; each arrival emits `finished`, so whoever still
    // shows a placeholder paints the picture without being asked.
    void retryFailed();

signals:
    // The download of `address` ended, in success or failure.
    void finished(const QString& address);

private:
    struct Entry {
        State state = State::absent;
        // The picture as it came: a product photo may be a large JPEG, and kept decoded at
        // full size it would hold megabytes where a tile shows a few kilobytes.
        QByteArray encoded;
        QByteArray format;
        QHash<quint64, QPixmap> scaled;  // keyed by pixel width and height
    };

    void _fetch(const QString& address, Entry& entry);
    void _onReply(const QString& address, QNetworkReply* reply);

    Options _options;
    QNetworkAccessManager* _network;
    QHash<QString, Entry> _entries;
};
