#pragma once

#include <QLoggingCategory>
#include <QString>
#include <QtGlobal>

#include <algorithm>
#include <vector>

namespace testsupport {

// Collects the log lines written while it lives (one at a time). Given a category, it keeps
// only that category's lines and keeps them out of the test's output; without one it keeps
// every line and passes it on.
class LogCapture {
public:
    explicit LogCapture(const char* category = nullptr) : _category(category) {
        _current = this;
        _previous = qInstallMessageHandler(
            [](QtMsgType type, const QMessageLogContext& context, const QString& text) {
                LogCapture& capture = *_current;
                const char* category = context.category ? context.category : "";
                const bool kept = !capture._category || qstrcmp(category, capture._category) == 0;
                if (kept) {
                    capture.lines.push_back({type, QString::fromLatin1(category), text});
                }
                if ((!kept || !capture._category) && capture._previous) {
                    capture._previous(type, context, text);
                }
            });
    }
    ~LogCapture() {
        qInstallMessageHandler(_previous);
        _current = nullptr;
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    struct Line {
        QtMsgType type;
        QString category;
        QString text;
    };
    std::vector<Line> lines;

    // The lines of `type` that start with `prefix`.
    int count(QtMsgType type, const QString& prefix) const {
        return countIf([&](const Line& line) {
            return line.type == type && line.text.startsWith(prefix);
        });
    }
    // Warnings and worse.
    int errors() const {
        return countIf([](const Line& line) {
            return line.type == QtWarningMsg || line.type == QtCriticalMsg ||
                   line.type == QtFatalMsg;
        });
    }
    template <typename Predicate>
    int countIf(Predicate predicate) const {
        return static_cast<int>(std::count_if(lines.begin(), lines.end(), predicate));
    }

private:
    static inline LogCapture* _current = nullptr;
    const char* _category;
    QtMessageHandler _previous = nullptr;
};

}  // namespace testsupport
