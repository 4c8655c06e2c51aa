#pragma once

#include <QObject>

// Lets the code that started a request abandon it; the request then fails as
// "cancelled". A token may serve several requests and stays cancelled.
class CancelToken : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    void cancel() {
        if (!_cancelled) {
            _cancelled = true;
            emit cancelled();
        }
    }
    bool isCancelled() const { return _cancelled; }

signals:
    void cancelled();

private:
    bool _cancelled = false;
};
