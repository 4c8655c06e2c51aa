/*
 * Keeps downloaded pictures per address as their encoded bytes, each address going from absent to
 * loading and then to loaded or failed. pixmap starts the fetch on first request. Only a loaded
 * entry yields a picture, which is decoded and scaled on demand and then kept per pixel size.
 * _fetch resolves the address and sends a GET; _onReply marks the entry loaded only if the bytes
 * decode, and emits finished either way. The scope's shared cache also refetches failed entries
 * when the network returns or the catalogue starts reloading.
 */
#include "features/common/image_cache.h"

#include "core/network/network_monitor.h"
#include "state/app_scope.h"
#include "state/catalog_provider.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>

namespace {
// Download limit for one picture; a transfer that passes it is aborted.
constexpr int kMaxPictureBytes = 8 * 1024 * 1024;

// The format by the file's own signature. Named to the reader, only that format's plugin is
// loaded; unnamed, the reader loads every image plugin installed to ask each one.
QByteArray formatOf(const QByteArray& bytes) {
    const struct {
        const char* signature;
        int offset;
        const char* format;
    } known[] = {
        {"\x89PNG\r\n\x1a\n", 0, "png"}, {"\xff\xd8\xff", 0, "jpeg"}, {"GIF8", 0, "gif"},
        {"WEBP", 8, "webp"},                {"BM", 0, "bmp"},
    };
    // The first matching signature wins; the one at offset 8 counts only in data that also begins
    // with RIFF.
    for (const auto& k : known) {
        const QByteArray signature(k.signature);
        if (bytes.size() >= k.offset + signature.size() &&
            bytes.mid(k.offset, signature.size()) == signature &&
            (k.offset == 0 || bytes.startsWith("RIFF"))) {
            return k.format;
        }
    }
    return {};  // let the reader find out
}

QImage decode(const QByteArray& bytes, const QByteArray& format) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    return reader.read();
}

}  // namespace

ImageCache::ImageCache(Options options, QObject* parent)
    : QObject(parent), _options(std::move(options)), _network(new QNetworkAccessManager(this)) {}

ImageCache& ImageCache::of(AppScope& scope) {
    QObject& attached = scope.attachments();
    // Only direct children of the scope's attachments are searched, so the cache made on the first
    // call is found again instead of a second one being made.
    if (auto* cache = attached.findChild<ImageCache*>(QString(), Qt::FindDirectChildrenOnly)) {
        return *cache;
    }
    Options options;
    options.baseUrl = QUrl(scope.config().baseUrl);
    auto* cache = new ImageCache(options, &attached);
    // A picture that failed during an outage, or before the catalogue was refreshed, gets
    // another chance then; no page has to remember to ask.
    NetworkMonitor* monitor = &scope.networkMonitor();
    connect(monitor, &NetworkMonitor::changed, cache, [cache, monitor] {
        if (monitor->online()) {
            cache->retryFailed();
        }
    });
    CatalogProvider* catalog = &scope.catalogProvider();
    connect(catalog, &AsyncHolderBase::changed, cache, [cache, catalog] {
        // Only an invalidation announces the loading state: this is a reload starting.
        if (catalog->state().isLoading()) {
            cache->retryFailed();
        }
    });
    return *cache;
}

ImageCache::State ImageCache::state(const QString& address) const {
    const auto found = _entries.constFind(address);
    return found == _entries.constEnd() ? State::absent : found->state;
}

QPixmap ImageCache::pixmap(const QString& address, QSize size, qreal devicePixelRatio) {
    if (address.isEmpty() || size.isEmpty()) {
        return {};
    }
    Entry& entry = _entries[address];
    // Only an address never asked for starts a download; loading and failed entries wait for their
    // reply or for retryFailed.
    if (entry.state == State::absent) {
        _fetch(address, entry);
    }
    if (entry.state != State::loaded) {
        return {};
    }
    const QSize pixels = size * devicePixelRatio;
    // Width in the high 32 bits, height in the low. A 100×80 tile at ratio 2 is 200×160 pixels,
    // giving key (200 << 32) | 160, so each pixel size keeps its own scaled copy.
    const quint64 key = (quint64(quint32(pixels.width())) << 32) | quint32(pixels.height());
    auto found = entry.scaled.find(key);
    if (found == entry.scaled.end()) {
        const QImage image = decode(entry.encoded, entry.format);
        if (image.isNull()) {
            return {};  // it decoded on arrival; nothing else reads these bytes
        }
        QPixmap scaled = QPixmap::fromImage(
            image.scaled(pixels, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        scaled.setDevicePixelRatio(devicePixelRatio);
        found = entry.scaled.insert(key, scaled);
    }
    return *found;
}

void ImageCache::retryFailed() {
    QStringList failed;
    // Collected first, then fetched; an address whose URL is unusable fails again at once inside
    // _fetch.
    for (auto it = _entries.cbegin(); it != _entries.cend(); ++it) {
        if (it->state == State::failed) {
            failed.append(it.key());
        }
    }
    for (const QString& address : failed) {
        _fetch(address, _entries[address]);
    }
}

void ImageCache::_fetch(const QString& address, Entry& entry) {
    QUrl url(address);
    // Only a relative address with a valid base is resolved. Anything that is then not http or
    // https fails without a request and is tried again only by retryFailed.
    if (url.isRelative() && _options.baseUrl.isValid()) {
        url = _options.baseUrl.resolved(url);
    }
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        entry.state = State::failed;
        return;
    }
    entry.state = State::loading;
    QNetworkRequest request(url);
    request.setTransferTimeout(int(_options.transferTimeout.count()));
    if (!_options.extraCaCertificates.isEmpty()) {
        // The extra authorities go onto a copy of the default configuration, so the system's
        // authorities stay in it as well.
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(_options.extraCaCertificates);
        request.setSslConfiguration(tls);
    }
    QNetworkReply* reply = _network->get(request);
    // A picture is small; something far larger is not one, so stop fetching it.
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        if (received > kMaxPictureBytes) {
            reply->abort();
        }
    });
    // A timeout or an abort also ends in finished, and _onReply treats both as a failure.
    connect(reply, &QNetworkReply::finished, this,
            [this, address, reply] { _onReply(address, reply); });
}

void ImageCache::_onReply(const QString& address, QNetworkReply* reply) {
    // Deleted later rather than now, since the reply is still emitting finished.
    reply->deleteLater();
    auto found = _entries.find(address);
    // With no entry for the address there is nothing to update and no signal.
    if (found == _entries.end()) {
        return;
    }
    QByteArray bytes;
    QByteArray format;
    if (reply->error() == QNetworkReply::NoError) {
        bytes = reply->readAll();
        format = formatOf(bytes);
    }
    // Only a picture that decodes counts as loaded; the decoded copy is not kept.
    if (bytes.isEmpty() || decode(bytes, format).isNull()) {
        found->state = State::failed;
        found->encoded.clear();
    } else {
        found->state = State::loaded;
        found->encoded = std::move(bytes);
        found->format = std::move(format);
        // Scaled copies made from earlier bytes are dropped, so no size keeps showing the old
        // picture.
        found->scaled.clear();
    }
    emit finished(address);
}
