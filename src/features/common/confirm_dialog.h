#pragma once

#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

class QWidget;

// Asks a yes/no question over the window. True only when the confirming button was
// pressed; "取消", Escape and a tap outside all answer no.
QCoro::Task<bool> showConfirmDialog(QWidget* context, QString title, QString text,
                                    QString confirmLabel,
                                    QString cancelLabel = QStringLiteral("取消"));

// Asks the cashier to choose between two answers: true for the filled `firstLabel`, false for
// `otherLabel`; none when the dialog was dismissed (Escape, a tap outside).
QCoro::Task<std::optional<bool>> showChoiceDialog(QWidget* context, QString title, QString text,
                                                  QString firstLabel, QString otherLabel);
