#pragma once

#include <QString>

#include <QCoro/QCoroTask>

class QWidget;

// Asks a yes/no question over the window. True only when the confirming button was
// pressed; "取消", Escape and a tap outside all answer no.
QCoro::Task<bool> showConfirmDialog(QWidget* context, QString title, QString text,
                                    QString confirmLabel,
                                    QString cancelLabel = QStringLiteral("取消"));
