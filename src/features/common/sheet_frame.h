#pragma once

#include <QLabel>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QPushButton;

struct SheetFrameOptions {
    QString title;
    QWidget* child = nullptr;         // the body; the frame takes it
    std::optional<QString> trailing;  // red, at the right end of the title row (an amount)
    QString primaryLabel;
    std::function<void()> onPrimary;    // none disables the main button
    std::function<void()> onSecondary;  // none: the secondary button closes the sheet
    QString secondaryLabel = QStringLiteral("取消");
    bool hideSecondary = false;  // only the main button, across the full width
};

// The frame most sheets use: a title row, a body and one or two buttons at the bottom.
class SheetFrame : public QWidget {
    Q_OBJECT
public:
    explicit SheetFrame(SheetFrameOptions options, QWidget* parent = nullptr);

    void setTrailing(const std::optional<QString>& trailing);
    void setPrimary(const QString& label, std::function<void()> onPrimary);

    QPushButton* primaryButton() const { return _primary; }
    QPushButton* secondaryButton() const { return _secondary; }

private:
    QLabel* _trailing;
    QPushButton* _primary;
    QPushButton* _secondary;
    std::function<void()> _onPrimary;
};

// Heads a group of choices in a sheet: a title line with a grey explanation under it.
class SectionTitle : public QWidget {
    Q_OBJECT
public:
    SectionTitle(const QString& title, const QString& subtitle, QWidget* parent = nullptr);
};

// A short label above an input in a sheet.
class FieldLabel : public QLabel {
    Q_OBJECT
public:
    explicit FieldLabel(const QString& text, QWidget* parent = nullptr);
};

// The body of a sheet whose content is loading: a spinner in the middle. Its spinner is
// named `name` + "Spinner".
QWidget* loadingBody(const QString& name);
// The body of a sheet whose content failed to load: the message in red, centred, and an
// outlined "重试" that calls `retry`. Named `name` + "Error" and `name` + "Retry".
QWidget* failureBody(const QString& name, const QString& message, std::function<void()> retry);

// The height a scrolling sheet asks for: its `content`'s own, sized for `sizingWidth` (or
// the window's width when narrower), but at most `maxShare` of the window's height. The
// texts wrap most on a narrow sheet; sizing for that width leaves room on wider ones.
QSize scrollingSheetHint(const QWidget* sheet, const QWidget* content, double maxShare,
                         int sizingWidth = 480);
