/*
 * Builds the sign-in screen: a gradient backdrop inside a scroll area, with a centred column that
 * holds the brand header and a white card. The card has the account and password fields, an error
 * line, and a login button that hosts a busy indicator. _submit checks the fields, awaits the
 * session notifier's login, and shows any failure. The page follows the session provider. On each
 * change, _syncBusy disables the button and swaps its text for the spinner while a sign-in runs,
 * and _submit refuses to start a second one while that state is busy.
 */
#include "features/auth/login_page.h"

#include "core/api/api_exception.h"
#include "core/theme/app_theme.h"
#include "core/theme/busy_indicator.h"
#include "core/theme/icons.h"
#include "core/theme/plain_text.h"
#include "features/common/sheet_frame.h"
#include "state/app_scope.h"
#include "state/session_notifier.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Width cap of the centred column, in pixels.
constexpr int kMaxWidth = 440;

QLabel* fieldLabel(const QString& text, QWidget* buddy) {
    auto* label = new FieldLabel(text);
    label->setBuddy(buddy);
    return label;
}

// The placeholder and the accessible name share the label text, so the field stays named for a
// screen reader once text is typed. The icon sits as a leading action inside the field.
QLineEdit* field(const QString& objectName, const QString& label, const QString& icon) {
    auto* edit = new QLineEdit;
    edit->setObjectName(objectName);
    edit->setPlaceholderText(label);
    edit->setAccessibleName(label);
    edit->setMinimumHeight(44);
    edit->addAction(icons::icon(icon, AppTheme::color(AppTheme::mutedText)),
                    QLineEdit::LeadingPosition);
    return edit;
}

// The diagonal teal backdrop; it scrolls with the card when the window is short.
class GradientPane : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // The gradient runs from the top-left corner to the bottom-right corner, so it follows the
        // pane's size as it resizes.
        QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
        gradient.setColorAt(0.0, AppTheme::color(AppTheme::brandDark));
        gradient.setColorAt(0.5, AppTheme::color(AppTheme::brand));
        gradient.setColorAt(1.0, AppTheme::color(AppTheme::brandBright));
        painter.fillRect(rect(), gradient);
    }
};

}  // namespace

LoginPage::LoginPage(AppScope& scope, QWidget* parent) : QWidget(parent), _scope(scope) {
    setObjectName(QStringLiteral("loginPage"));

    auto* column = new QWidget;
    column->setMaximumWidth(kMaxWidth);
    column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Translucent so that the gradient shows through around and between the header and the card.
    column->setAttribute(Qt::WA_TranslucentBackground);
    auto* columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 32, 0, 32);
    columnLayout->setSpacing(28);
    columnLayout->addWidget(_buildBrandHeader());
    columnLayout->addWidget(_buildCard());

    auto* centred = new GradientPane;
    auto* centredLayout = new QVBoxLayout(centred);
    centredLayout->setContentsMargins(24, 0, 24, 0);
    auto* row = new QHBoxLayout;
    // Stretch factors of 1:100:1 give the column nearly all the width until it reaches kMaxWidth.
    // Past that cap, the two equal stretches split what is left and keep it centred.
    row->addStretch(1);
    row->addWidget(column, 100);
    row->addStretch(1);
    // The equal stretches above and below centre the card vertically when the window is taller
    // than the content.
    centredLayout->addStretch(1);
    centredLayout->addLayout(row);
    centredLayout->addStretch(1);

    // A short window scrolls instead of squeezing the card.
    auto* scroll = new QScrollArea;
    scroll->setWidget(centred);
    // A resizable widget lets the gradient pane fill the whole viewport on a tall window and
    // scroll only when the content is taller.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // With no horizontal bar, a narrow window makes the column shrink rather than scroll sideways.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);

    // Connected first and then synced once, so a session that is already busy shows the spinner
    // from the start.
    connect(&_scope.sessionProvider(), &StateNotifierBase::changed, this, &LoginPage::_syncBusy);
    _syncBusy();
}

QWidget* LoginPage::_buildBrandHeader() {
    auto* header = new QWidget;
    header->setObjectName(QStringLiteral("brandHeader"));
    auto* layout = new QVBoxLayout(header);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);

    auto* badge = plainLabel();
    badge->setFixedSize(72, 72);
    badge->setAlignment(Qt::AlignCenter);
    badge->setPixmap(icons::pixmap(QStringLiteral("shop"), 36, Qt::white));
    // An alpha of 46 gives a faint white disc. A radius of 36, half of the 72-pixel size, makes
    // the badge round.
    badge->setStyleSheet(
        QStringLiteral("background: rgba(255, 255, 255, 46); border-radius: 36px;"));
    badge->setAccessibleName(QStringLiteral("店铺"));

    auto* title = plainLabel(QStringLiteral("Brisel商城收银台"));
    title->setObjectName(QStringLiteral("brandTitle"));
    title->setAlignment(Qt::AlignCenter);
    title->setStyleSheet(QStringLiteral("color: white; font-size: 28px; font-weight: 700;"));

    layout->addWidget(badge, 0, Qt::AlignHCenter);
    layout->addWidget(title);
    return header;
}

QWidget* LoginPage::_buildCard() {
    auto* card = new QWidget;
    card->setObjectName(QStringLiteral("loginCard"));
    // A plain QWidget paints a style-sheet background only with this attribute set.
    card->setAttribute(Qt::WA_StyledBackground);
    // The object-name selector keeps the white background and the rounding from reaching the
    // card's child widgets.
    card->setStyleSheet(
        QStringLiteral("QWidget#loginCard { background: white; border-radius: 20px; }"));
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(28, 28, 28, 22);
    layout->setSpacing(10);

    auto* heading = plainLabel(QStringLiteral("账号登录"));
    heading->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: 600; color: %1;")
                               .arg(AppTheme::css(AppTheme::text)));

    _account = field(QStringLiteral("accountField"), QStringLiteral("账号 / 手机号"),
                     QStringLiteral("person"));
    _password =
        field(QStringLiteral("passwordField"), QStringLiteral("密码"), QStringLiteral("lock"));
    _password->setEchoMode(QLineEdit::Password);

    _error = plainLabel();
    _error->setObjectName(QStringLiteral("loginError"));
    _error->setProperty("role", QStringLiteral("error"));
    _error->setWordWrap(true);
    _error->hide();

    _loginButton = new QPushButton(QStringLiteral("登录"));
    _loginButton->setObjectName(QStringLiteral("loginButton"));
    _loginButton->setProperty("role", QStringLiteral("primary"));
    _loginButton->setAccessibleName(QStringLiteral("登录"));
    _loginButton->setCursor(Qt::PointingHandCursor);
    // The busy indicator sits inside the button and takes the place of its text.
    auto* buttonLayout = new QStackedLayout(_loginButton);
    // StackAll shows the holder laid over the button's own content instead of swapping pages, so
    // the spinner is centred over the button.
    buttonLayout->setStackingMode(QStackedLayout::StackAll);
    auto* busyHolder = new QWidget;
    auto* busyLayout = new QVBoxLayout(busyHolder);
    busyLayout->setContentsMargins(0, 0, 0, 0);
    _busy = new BusyIndicator(Qt::white, 22);
    busyLayout->addWidget(_busy, 0, Qt::AlignCenter);
    buttonLayout->addWidget(busyHolder);
    // Clicks pass through the holder to the button underneath.
    busyHolder->setAttribute(Qt::WA_TransparentForMouseEvents);
    _busy->hide();

    auto* baseUrl = plainLabel(_scope.config().baseUrl);
    baseUrl->setObjectName(QStringLiteral("baseUrlLabel"));
    baseUrl->setAlignment(Qt::AlignCenter);
    baseUrl->setStyleSheet(
        QStringLiteral("color: %1; font-size: 11px;").arg(AppTheme::css(AppTheme::mutedText)));

    layout->addWidget(heading);
    layout->addSpacing(8);
    layout->addWidget(fieldLabel(QStringLiteral("账号 / 手机号"), _account));
    layout->addWidget(_account);
    layout->addSpacing(4);
    layout->addWidget(fieldLabel(QStringLiteral("密码"), _password));
    layout->addWidget(_password);
    layout->addWidget(_error);
    layout->addSpacing(10);
    layout->addWidget(_loginButton);
    layout->addSpacing(6);
    layout->addWidget(baseUrl);

    // Enter in the account field moves focus on; Enter in the password field signs in, the same as
    // the button.
    connect(_account, &QLineEdit::returnPressed, this, [this] { _password->setFocus(); });
    connect(_password, &QLineEdit::returnPressed, this, [this] { _submit(); });
    connect(_loginButton, &QPushButton::clicked, this, [this] { _submit(); });
    return card;
}

void LoginPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Deferred to the event loop so that focus is set once the show has finished. Using _account
    // as the context drops the call if the field is deleted first, and the QPointer checks that
    // again before use.
    QTimer::singleShot(0, _account, [account = QPointer<QLineEdit>(_account)] {
        if (account) {
            account->setFocus(Qt::OtherFocusReason);
        }
    });
}

QString LoginPage::errorText() const {
    // A hidden error reads as empty, so the text left over from an earlier failure is not reported
    // once it has been cleared.
    return _error->isHidden() ? QString() : _error->text();
}

void LoginPage::_setError(const QString& text) {
    _error->setText(text);
    _error->setAccessibleName(text);
    // Empty text hides the line, so _setError({}) clears the error.
    _error->setVisible(!text.isEmpty());
}

void LoginPage::_syncBusy() {
    const bool busy = _scope.sessionProvider().value().busy;
    _loginButton->setEnabled(!busy);
    // The text is emptied while busy so that the spinner is not drawn on top of the label.
    _loginButton->setText(busy ? QString() : QStringLiteral("登录"));
    _busy->setVisible(busy);
}

QCoro::Task<> LoginPage::_submit() {
    // A disabled button does not stop returnPressed on the password field, so this check is what
    // blocks a second sign-in.
    if (_scope.sessionProvider().value().busy) {
        co_return;  // one sign-in at a time, also from the keyboard
    }
    // The account is trimmed but the password is not, so spaces in the password count.
    const QString account = _account->text().trimmed();
    const QString password = _password->text();
    if (account.isEmpty() || password.isEmpty()) {
        _setError(QStringLiteral("请输入账号和密码"));
        co_return;
    }
    _setError({});
    // Taken before the co_await: the page can be deleted while login is pending. After resuming,
    // members may only be touched once self is checked.
    QPointer<LoginPage> self(this);
    QString failure;
    // A service error shows its own message; any other std::exception is shown with a prefix and
    // its what() text.
    try {
        co_await _scope.sessionNotifier().login(account, password);
    } catch (const ApiException& error) {
        failure = error.message();
    } catch (const std::exception& error) {
        failure = QStringLiteral("登录异常：%1").arg(QString::fromUtf8(error.what()));
    }
    if (!self) {
        co_return;  // the page has closed meanwhile
    }
    // On success no error is set; the page is left for the root screen to replace.
    if (!failure.isEmpty()) {
        _setError(failure);
    }
}
