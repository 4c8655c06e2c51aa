#pragma once

#include <QString>
#include <QStringList>

#include <algorithm>
#include <array>
#include <optional>

// What the store writer child puts in the store, shared with the test that kills it: the
// test recomputes every value from its run and step to tell a value that was written from
// garbage or a mix of two writes.
namespace storewriter {

// The writer cycles over these keys, one write per step; the last one is long.
inline const std::array<QString, 3> kKeys{QStringLiteral("auth_token"), QStringLiteral("shop_id"),
                                          QStringLiteral("long_note")};

inline int keyIndexOfStep(qint64 step) {
    return static_cast<int>(step % qint64(kKeys.size()));
}

// The value written at `step` of writer run `run`: its own key, run and step first, then a
// body whose length and text change with the step (so a shorter store follows a longer one).
inline QString valueFor(int keyIndex, int run, qint64 step) {
    QString value = QStringLiteral("%1|%2|%3|").arg(kKeys[size_t(keyIndex)]).arg(run).arg(step);
    if (keyIndex == 2) {
        static const QString pattern = QStringLiteral("收银台-store-");
        const qsizetype length = 4000 + (step * 613) % 5000;
        while (value.size() < length) {
            value += pattern.at(value.size() % pattern.size());
            value += QChar(u'a' + char16_t((run + step + value.size()) % 26));
        }
    } else {
        value += QString::number((step * 2654435761LL + run) % 1000003, 36);
    }
    return value;
}

struct Origin {
    int keyIndex = 0;
    int run = 0;
    qint64 step = 0;
};

// Where a stored value claims to come from; none when it is no value the writer makes.
inline std::optional<Origin> originOf(const QString& value) {
    const QStringList parts = value.split(QLatin1Char('|'));
    if (parts.size() != 4) {
        return std::nullopt;
    }
    Origin origin;
    const auto key = std::find(kKeys.begin(), kKeys.end(), parts[0]);
    bool runOk = false;
    bool stepOk = false;
    origin.run = parts[1].toInt(&runOk);
    origin.step = parts[2].toLongLong(&stepOk);
    if (key == kKeys.end() || !runOk || !stepOk || origin.step < 0) {
        return std::nullopt;
    }
    origin.keyIndex = static_cast<int>(key - kKeys.begin());
    if (keyIndexOfStep(origin.step) != origin.keyIndex ||
        valueFor(origin.keyIndex, origin.run, origin.step) != value) {
        return std::nullopt;
    }
    return origin;
}

}  // namespace storewriter
