#pragma once

#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;

// The progress of a payment records export over the window: "已导出 {n} / {total} 笔", a bar,
// and "取消", which asks the export to stop (it then closes the dialog itself).
class PayRecordsExportDialog : public QWidget {
    Q_OBJECT
public:
    explicit PayRecordsExportDialog(QWidget* parent = nullptr);

    // Until the first page has come, the count is unknown and the bar only shows activity.
    void setProgress(qint64 done, qint64 total);

    QLabel* progressLabel() const { return _label; }
    QProgressBar* progressBar() const { return _bar; }
    QPushButton* cancelButton() const { return _cancel; }

signals:
    void cancelRequested();

private:
    QLabel* _label;
    QProgressBar* _bar;
    QPushButton* _cancel;
};
