/*
 * Provides the customer display settings sheet: a switch, a choice of screen and a welcome line,
 * which are loaded from the controller, edited, and applied through it. The constructor builds the
 * form inside a SheetFrame whose primary button runs _save, then starts _init. _init fills the
 * form once loadSettings answers and sets _loaded. Every change of state goes through _refresh,
 * which enables or disables the fields and picks the note from _loaded, _saving, the number of
 * screens and the switch. Plugging or unplugging a screen rebuilds the screen list and keeps the
 * current choice.
 */
#include "features/customer_display/customer_display_sheet.h"

#include "core/navigation/overlay_host.h"
#include "core/theme/app_theme.h"
#include "features/common/sheet_frame.h"
#include "features/customer_display/customer_display_controller.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <exception>

CustomerDisplaySheet::CustomerDisplaySheet(CustomerDisplayController& controller, QWidget* parent)
    : SheetWidget(parent),
      _controller(controller),
      _enabled(new QCheckBox(QStringLiteral("开启客显"))),
      _screen(new QComboBox),
      _welcome(new QLineEdit),
      _note(new QLabel) {
    setObjectName(QStringLiteral("customerDisplaySheet"));
    auto* body = new QWidget;
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    auto* explanation = new QLabel(
        QStringLiteral("在第二块屏幕上给顾客看商品、金额和收款码。只有一块屏幕时不显示。"));
    explanation->setWordWrap(true);
    explanation->setStyleSheet(
        QStringLiteral("font-size: 14px; color: %1;").arg(AppTheme::css(AppTheme::mutedText)));
    layout->addWidget(explanation);

    _enabled->setObjectName(QStringLiteral("customerDisplaySwitch"));
    _enabled->setCursor(Qt::PointingHandCursor);
    _enabled->setStyleSheet(QStringLiteral("QCheckBox { font-size: 16px; color: %1; }")
                                .arg(AppTheme::css(AppTheme::text)));
    layout->addWidget(_enabled);
    // Only the screen choice depends on the switch, so toggling it re-runs _refresh to enable or
    // disable that combo box and to update the note.
    connect(_enabled, &QCheckBox::toggled, this, [this] { _refresh(); });

    layout->addWidget(new FieldLabel(QStringLiteral("显示在哪块屏幕")));
    _screen->setObjectName(QStringLiteral("customerDisplayScreen"));
    layout->addWidget(_screen);

    layout->addWidget(new FieldLabel(QStringLiteral("欢迎语")));
    _welcome->setObjectName(QStringLiteral("customerDisplayWelcome"));
    // The field stops typing at the settings' limit, so chosen() never returns a longer welcome
    // line.
    _welcome->setMaxLength(CustomerDisplaySettings::kWelcomeLimit);
    _welcome->setPlaceholderText(QStringLiteral("欢迎光临"));
    layout->addWidget(_welcome);

    _note->setObjectName(QStringLiteral("customerDisplayNote"));
    _note->setWordWrap(true);
    _note->setTextFormat(Qt::PlainText);
    layout->addWidget(_note);

    SheetFrameOptions frame;
    frame.title = QStringLiteral("客显设置");
    frame.child = body;
    frame.primaryLabel = QStringLiteral("保存");
    frame.onPrimary = [this] { _save(); };
    auto* sheetFrame = new SheetFrame(std::move(frame));
    // The frame's save button is kept so that _refresh can disable it and relabel it while a load
    // or save is running.
    _saveButton = sheetFrame->primaryButton();
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(sheetFrame);

    // chosen().screen is read before _fillScreens clears the list, so the current choice survives
    // the rebuild, even when that screen is the one that was removed.
    connect(qGuiApp, &QGuiApplication::screenAdded, this, [this] { _fillScreens(chosen().screen); });
    connect(qGuiApp, &QGuiApplication::screenRemoved, this,
            [this] { _fillScreens(chosen().screen); });
    // The first _refresh runs with _loaded still false, so every field and the save button start
    // disabled and the note says the settings are being read.
    _refresh();
    _init();
}

CustomerDisplaySettings CustomerDisplaySheet::chosen() const {
    CustomerDisplaySettings settings;
    settings.enabled = _enabled->isChecked();
    settings.screen = _screen->currentData().toString();
    // simplified() trims the ends and collapses inner whitespace: "  欢迎  光临 " becomes "欢迎 光临".
    settings.welcome = _welcome->text().simplified();
    return settings;
}

void CustomerDisplaySheet::_fillScreens(const QString& selected) {
    _screen->clear();
    // The automatic entry carries an empty key. A saved empty screen therefore matches index 0
    // through findData below.
    _screen->addItem(QStringLiteral("自动（收银屏以外的第一块）"), QString());
    const QScreen* cashier = _controller.cashierScreen();
    for (const QScreen* screen : QGuiApplication::screens()) {
        // The screen the cashier works on is left out, since the customer display cannot share it.
        if (screen == cashier) {
            continue;
        }
        const QString key = CustomerDisplayController::screenKey(screen);
        const QSize size = screen->geometry().size();
        _screen->addItem(QStringLiteral("%1（%2×%3）").arg(key).arg(size.width()).arg(size.height()),
                         key);
    }
    // For example, if a saved key is no longer among the screens, findData returns -1 and the
    // branch below appends it marked 未连接. If the saved key is empty, the automatic entry is
    // selected.
    const int index = _screen->findData(selected);
    if (index >= 0) {
        _screen->setCurrentIndex(index);
    } else if (!selected.isEmpty()) {
        // A screen chosen earlier and unplugged now stays chosen for when it comes back.
        _screen->addItem(QStringLiteral("%1（未连接）").arg(selected), selected);
        _screen->setCurrentIndex(_screen->count() - 1);
    }
    _refresh();
}

void CustomerDisplaySheet::_refresh() {
    // While loading or saving, nothing can be edited. This keeps the form from changing under a
    // save that has already taken its snapshot.
    const bool ready = _loaded && !_saving;
    _enabled->setEnabled(ready);
    _screen->setEnabled(ready && _enabled->isChecked());
    _welcome->setEnabled(ready);
    _saveButton->setEnabled(ready);
    _saveButton->setText(_saving ? QStringLiteral("保存中…") : QStringLiteral("保存"));
    QString note;
    // Only one note shows, in priority order: still loading, then fewer than two screens, then
    // switch off. Otherwise the note is empty.
    if (!_loaded) {
        note = QStringLiteral("正在读取设置…");
    } else if (QGuiApplication::screens().size() < 2) {
        note = QStringLiteral("没有检测到第二块屏幕，接上后客显会自动打开。");
    } else if (!_enabled->isChecked()) {
        note = QStringLiteral("客显已关闭。");
    }
    _note->setText(note);
    _note->setStyleSheet(
        QStringLiteral("font-size: 13px; color: %1;").arg(AppTheme::css(AppTheme::mutedText)));
}

QCoro::Task<> CustomerDisplaySheet::_init() {
    // The QPointer and the local controller reference are taken before the await, because the
    // sheet may close while loadSettings is pending. stillOpen is checked before any member is
    // touched.
    QPointer<CustomerDisplaySheet> self(this);
    CustomerDisplayController& controller = _controller;
    const CustomerDisplaySettings settings = co_await controller.loadSettings();
    if (!stillOpen(self)) {
        co_return;
    }
    // _loaded is set before the fields are filled, so the _refresh at the end of _fillScreens
    // already enables the form.
    _loaded = true;
    _enabled->setChecked(settings.enabled);
    _welcome->setText(settings.welcome);
    _fillScreens(settings.screen);
}

QCoro::Task<> CustomerDisplaySheet::_save() {
    // A second press while a save runs, or a press before loading finishes, does nothing.
    if (!_loaded || _saving) {
        co_return;
    }
    QPointer<CustomerDisplaySheet> self(this);
    CustomerDisplayController& controller = _controller;
    // The settings are captured before the await, so edits made during the save are not part of
    // it.
    const CustomerDisplaySettings settings = chosen();
    _saving = true;
    _refresh();
    QString failure;
    // Only std::exception is caught. Its what() text becomes the toast message.
    try {
        co_await controller.apply(settings);
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!stillOpen(self)) {
        co_return;
    }
    _saving = false;
    _refresh();
    OverlayHost* host = OverlayHost::of(this);
    // On failure the sheet stays open with the form enabled again, so the cashier can retry.
    if (!failure.isEmpty()) {
        if (host) {
            host->showToast(QStringLiteral("保存失败：%1").arg(failure));
        }
        co_return;
    }
    if (host) {
        host->showToast(QStringLiteral("客显设置已保存"));
    }
    // Closes the sheet with true as its result, but only after a successful apply.
    OverlayHost::finish(this, true);
}

QCoro::Task<> showCustomerDisplaySheet(QWidget* context, CustomerDisplayController& controller) {
    // Without an overlay host over context, nothing opens and the task completes at once.
    OverlayHost* host = OverlayHost::of(context);
    if (!host) {
        co_return;
    }
    OverlayOptions options;
    options.kind = OverlayKind::Sheet;
    co_await host->present(new CustomerDisplaySheet(controller), options);
}
