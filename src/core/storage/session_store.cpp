/*
 * Stores session and update-prompt fields as text entries of a SecureStore and keeps only the
 * token in memory. Times are stored as local ISO 8601 text and read back by a tolerant parser;
 * numbers are stored as decimal text.
 */
#include "core/storage/session_store.h"

#include "core/storage/secure_store.h"

#include <QRegularExpression>
#include <QTimeZone>

namespace {
QString key(const char* name) {
    return QString::fromLatin1(name);
}
}  // namespace

SessionStore::SessionStore(SecureStore& store) : _store(store) {}

QCoro::Task<> SessionStore::load() {
    // A missing entry leaves the token empty, which isLoggedIn treats as signed out.
    _token = co_await _store.read(key(kAuthToken));
}

QCoro::Task<> SessionStore::save(QString token) {
    // Memory first: a request that starts while the store is still writing
    // already carries the new token.
    _token = token;
    co_await _store.write(key(kAuthToken), token);
    // Each new token resets the stored admin id to "0".
    co_await _store.write(key(kAdminId), QStringLiteral("0"));
}

QCoro::Task<> SessionStore::saveShopId(qint64 id) {
    co_await _store.write(key(kShopId), QString::number(id));
}

QCoro::Task<> SessionStore::clear() {
    // Memory is cleared first, so requests stop carrying the token before the store has finished
    // removing it.
    _token.reset();
    // The removals are awaited one after another; if one throws, the keys after it stay in the
    // store.
    co_await _store.remove(key(kAuthToken));
    co_await _store.remove(key(kAdminId));
    co_await _store.remove(key(kShopId));
}

QCoro::Task<std::optional<QDateTime>> SessionStore::lastUpdatePromptAt() {
    const auto text = co_await _store.read(key(kUpdatePromptAt));
    if (!text) {
        co_return std::nullopt;
    }
    co_return parseLocalTime(*text);
}

QCoro::Task<> SessionStore::saveLastUpdatePromptAt(QDateTime time) {
    co_await _store.write(key(kUpdatePromptAt), formatLocalTime(time));
}

QCoro::Task<std::optional<qint64>> SessionStore::ignoredUpdateCode() {
    const auto text = co_await _store.read(key(kIgnoredUpdateCode));
    if (!text) {
        co_return std::nullopt;
    }
    bool ok = false;
    const qint64 code = text->toLongLong(&ok);
    // Text that is not a whole number reads as none.
    co_return ok ? std::optional<qint64>(code) : std::nullopt;
}

QCoro::Task<> SessionStore::saveIgnoredUpdateCode(qint64 code) {
    co_await _store.write(key(kIgnoredUpdateCode), QString::number(code));
}

QString SessionStore::formatLocalTime(const QDateTime& time) {
    // QDateTime keeps milliseconds only, so the six-digit form never arises here;
    // the reader accepts it all the same.
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

std::optional<QDateTime> SessionStore::parseLocalTime(const QString& text) {
    // Accepts a date, then "T" or a space, hours and minutes, optional seconds with an optional
    // fraction of 1 to 9 digits after "." or ",", and an optional "Z" or ±hh[:]mm zone.
    static const QRegularExpression pattern(QStringLiteral(
        R"(^(\d{4})-(\d{2})-(\d{2})[T ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d{1,9}))?)?)"
        R"((Z|[+-]\d{2}:?\d{2})?$)"));
    const auto match = pattern.match(text.trimmed());
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    const QDate date(match.captured(1).toInt(), match.captured(2).toInt(),
                     match.captured(3).toInt());
    QString fraction = match.captured(7);
    // The fraction is padded and cut to three digits: "5" becomes 500 ms, and "123456" becomes 123
    // ms.
    const int millis = fraction.isEmpty() ? 0 : (fraction + QStringLiteral("00")).left(3).toInt();
    const QTime clock(match.captured(4).toInt(), match.captured(5).toInt(),
                      match.captured(6).isEmpty() ? 0 : match.captured(6).toInt(), millis);
    // Fields out of range, such as month 13 or hour 25, match the pattern but are refused here.
    if (!date.isValid() || !clock.isValid()) {
        return std::nullopt;
    }
    const QString zone = match.captured(8);
    if (zone.isEmpty()) {
        // Without a zone, the text is taken as local time already.
        return QDateTime(date, clock, Qt::LocalTime);
    }
    int offsetSeconds = 0;
    if (zone != QLatin1String("Z")) {
        QString digits = zone.mid(1).remove(QLatin1Char(':'));
        // Example: "+05:30" gives the digits "0530", so (5*60+30)*60 = 19800 seconds; a "-" sign
        // makes the offset negative.
        offsetSeconds = (digits.left(2).toInt() * 60 + digits.mid(2).toInt()) * 60;
        if (zone.startsWith(QLatin1Char('-'))) {
            offsetSeconds = -offsetSeconds;
        }
    }
    // The result is converted to local time, so it matches what formatLocalTime writes.
    return QDateTime(date, clock, Qt::OffsetFromUTC, offsetSeconds).toLocalTime();
}
