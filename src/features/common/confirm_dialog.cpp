/*
 * Builds a dialog with a title, a text and two buttons, and presents it through the window's
 * OverlayHost. It turns the overlay's result into a yes/no or a three-way answer. The confirming
 * button finishes the overlay with true. The other button either dismisses it or, in choice mode,
 * finishes it with false. That keeps a dismissal apart from an explicit no in showChoiceDialog.
 */
#include "features/common/confirm_dialog.h"

#include "core/navigation/overlay_host.h"
#include "features/common/sheet_parts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// `choice`: the other button answers false instead of dismissing the dialog.
QWidget* buildDialog(const QString& title, const QString& text, const QString& confirmLabel,
                     const QString& cancelLabel, bool choice = false) {
    auto* dialog = new QWidget;
    dialog->setObjectName(QStringLiteral("confirmDialog"));
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 22, 20, 16);
    layout->setSpacing(12);


    auto* cancel = new QPushButton(cancelLabel);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    cancel->setProperty("role", QStringLiteral("text"));
    auto* confirm = new QPushButton(confirmLabel);
    confirm->setObjectName(QStringLiteral("confirmButton"));
    confirm->setProperty("role", QStringLiteral("primary"));
    confirm->setStyleSheet(QStringLiteral("min-height: 40px; font-size: 15px;"));
    confirm->setDefault(true);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);

    layout->addWidget(dialogTitleLabel(title));
    layout->addWidget(dialogTextLabel(text));
    layout->addSpacing(8);
    layout->addLayout(buttons);

    // In choice mode the other button is an answer (false). Otherwise it leaves the overlay with
    // no result, which the caller cannot tell apart from Escape or a tap outside.
    QObject::connect(cancel, &QPushButton::clicked, dialog, [dialog, choice] {
        if (choice) {
            OverlayHost::finish(dialog, false);
        } else {
            OverlayHost::dismiss(dialog);
        }
    });
    QObject::connect(confirm, &QPushButton::clicked, dialog,
                     [dialog] { OverlayHost::finish(dialog, true); });
    return dialog;
}

}  // namespace

QCoro::Task<bool> showConfirmDialog(QWidget* context, QString title, QString text,
                                    QString confirmLabel, QString cancelLabel) {
    OverlayHost* host = OverlayHost::of(context);
    // With no overlay host over the context nothing can be shown, and the question counts as
    // declined.
    if (!host) {
        co_return false;
    }
    auto* dialog = buildDialog(title, text, confirmLabel, cancelLabel);
    const auto result = co_await host->present(dialog, {OverlayKind::Dialog, true, 0, 400});
    // Anything but a bool true is a no. An empty result (dismissed) or a value of another type
    // fails the pointer any_cast, so the value cast never runs on the wrong type and cannot throw.
    co_return result.has_value() && std::any_cast<bool>(&*result) && std::any_cast<bool>(*result);
}

QCoro::Task<std::optional<bool>> showChoiceDialog(QWidget* context, QString title, QString text,
                                                  QString firstLabel, QString otherLabel) {
    OverlayHost* host = OverlayHost::of(context);
    if (!host) {
        co_return std::nullopt;
    }
    auto* dialog = buildDialog(title, text, firstLabel, otherLabel, true);
    const auto result = co_await host->present(dialog, {OverlayKind::Dialog, true, 0, 420});
    // A dismissal, or a result that is not a bool, gives none. The pointer form of any_cast checks
    // the type first, so the value cast below cannot throw.
    if (!result || !std::any_cast<bool>(&*result)) {
        co_return std::nullopt;
    }
    co_return std::any_cast<bool>(*result);
}
