#pragma once

#include <QColor>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class QLineEdit;

// Reads a code with the camera over `context`; none when the page closed without one.
using RedemptionCameraScan = std::function<QCoro::Task<std::optional<QString>>(QWidget*)>;

struct RedemptionSheetOptions {
    // None: the camera page reading QR codes and barcodes of vouchers and cards.
    RedemptionCameraScan cameraScan;
    // Opens the payment records over the window, for "去收款记录核对". None: the service's
    // payment records sheet.
    std::function<void(QWidget*)> openRecords;
};

// The camera page of the write-off sheets, titled `title`.
RedemptionCameraScan redemptionCameraScan(const QString& title);

// The code field of a write-off sheet with its "扫码" button. The field keeps the keyboard
// while the sheet is open, for a scanner gun that types like a keyboard and ends with Enter;
// once a code has gone off, its text stays selected, so the next scan replaces it instead of
// running on from it. The buttons around never take the keyboard.
class RedemptionCodeEntry : public QWidget {
    Q_OBJECT
public:
    RedemptionCodeEntry(const QString& name, const QString& accessibleName,
                        QWidget* parent = nullptr);

    QLineEdit* field() const { return _field; }
    QPushButton* cameraButton() const { return _camera; }
    QString code() const;  // trimmed

    // Selects the whole text: the next key typed or scanned replaces it.
    void armForNextScan();
    // Puts a code read by the camera in place of the text.
    void replaceCode(const QString& code);
    void clear();
    // Gives the keyboard back to the field once the events under way are done, and selects
    // its text for the next scan.
    void refocus();

signals:
    void submitted();
    void cameraRequested();

private:
    QLineEdit* _field;
    QPushButton* _camera;
};

// A button of the write-off sheets: the keyboard stays in the code field.
QPushButton* redemptionButton(const QString& text, const char* role, const QString& name);

// One line of text cut with an ellipsis when it does not fit; `text()` stays the whole text
// (and is what assistive technology reads).
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    ElidedLabel(const QString& text, int size, QRgb color, QWidget* parent = nullptr);

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A row of a write-off card: `left` cut to fit, `right` whole at the right end.
QWidget* redemptionRow(const QString& left, const QString& right, QRgb rightColor);
