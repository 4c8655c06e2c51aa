/*
 * Presents a searchable member picker in an overlay sheet and hands the tapped member back to
 * whoever awaited showMemberSheet. A search takes the trimmed field text through MemberRepository
 * and shows a spinner on the button while it runs. It then either replaces every result row or
 * shows the error text. Each row is a button holding an avatar, a name, a detail line, and either
 * the balance or a non-mall-member note; its click finishes the overlay with that member. Avatars
 * are tracked by address, so the image cache's finished signal can fill in pictures that arrive
 * after the rows were built.
 */
#include "features/members/member_sheet.h"

#include "core/api/api_exception.h"
#include "core/navigation/overlay_host.h"
#include "core/theme/app_theme.h"
#include "core/theme/busy_indicator.h"
#include "core/theme/icons.h"
#include "core/theme/plain_text.h"
#include "data/repositories/member_repository.h"
#include "features/common/image_cache.h"

#include <QAction>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStringList>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Side of the square avatar in pixels; the corner radius is half of it (20), which makes a circle,
// and the cache is asked for images of this size.
constexpr int kAvatarSize = 40;
// Money the member can spend; the theme has no green of its own yet.
constexpr QRgb kBalanceGreen = 0xff16a34a;

QLabel* styledLabel(const QString& text, const QString& style) {
    auto* label = plainLabel(text);
    label->setStyleSheet(style);
    return label;
}

// Joins whichever of phone, level and expiry are present with " · ". A member with none of them
// gets an empty string, and the row then shows no detail line.
QString secondLine(const Member& member) {
    QStringList parts;
    if (!member.phone.isEmpty()) {
        parts << member.phone;
    }
    if (!member.mallMemberLevelName.isEmpty()) {
        parts << member.levelLabel();
    }
    if (!member.mallMemberEndAt.isEmpty()) {
        parts << QStringLiteral("到 %1").arg(member.expiryDate());
    }
    return parts.join(QStringLiteral(" · "));
}

QFrame* divider() {
    auto* line = new QFrame;
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: %1;").arg(AppTheme::css(AppTheme::border)));
    return line;
}

}  // namespace

// Builds the sheet top to bottom: title, search field, search button, error text, empty-results
// note and result list. The error text and the list start hidden.
MemberSheet::MemberSheet(ApiClient& api, ImageCache* images, QWidget* parent)
    : QWidget(parent),
      _api(api),
      _images(images),
      _field(new QLineEdit),
      _searchButton(new QPushButton(QStringLiteral("搜索"))),
      _spinner(new BusyIndicator(Qt::white, 20, _searchButton)),
      _errorLabel(plainLabel()),
      _emptyLabel(plainLabel(QStringLiteral("没有搜索结果"))),
      _list(new QScrollArea),
      _rows(new QWidget),
      _rowsLayout(new QVBoxLayout(_rows)) {
    setObjectName(QStringLiteral("memberSheet"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(12);

    auto* title = styledLabel(QStringLiteral("选择会员"),
                              QStringLiteral("font-size: 20px; font-weight: 700; color: %1;")
                                  .arg(AppTheme::css(AppTheme::text)));
    title->setObjectName(QStringLiteral("sheetTitle"));
    layout->addWidget(title);

    _field->setObjectName(QStringLiteral("memberSearchField"));
    _field->setPlaceholderText(QStringLiteral("手机号 / 昵称 / 姓名"));
    _field->addAction(icons::icon(QStringLiteral("search"), AppTheme::color(AppTheme::mutedText)),
                      QLineEdit::LeadingPosition);
    _field->setInputMethodHints(Qt::ImhPreferNumbers);
    layout->addWidget(_field);

    _searchButton->setObjectName(QStringLiteral("memberSearchButton"));
    _searchButton->setProperty("role", QStringLiteral("primary"));
    _searchButton->setAccessibleName(QStringLiteral("搜索"));
    // The spinner is a child of the button, centred by the button's own layout, so it sits on the
    // button rather than on a row of its own. _setLoading shows it and blanks the button text.
    _spinner->hide();
    auto* spinnerLayout = new QHBoxLayout(_searchButton);
    spinnerLayout->setContentsMargins(0, 0, 0, 0);
    spinnerLayout->addWidget(_spinner, 0, Qt::AlignCenter);
    layout->addWidget(_searchButton);

    _errorLabel->setObjectName(QStringLiteral("memberSearchError"));
    _errorLabel->setProperty("role", QStringLiteral("error"));
    _errorLabel->setWordWrap(true);
    _errorLabel->hide();
    layout->addWidget(_errorLabel);

    _emptyLabel->setObjectName(QStringLiteral("memberEmpty"));
    _emptyLabel->setAlignment(Qt::AlignCenter);
    _emptyLabel->setMinimumHeight(80);
    _emptyLabel->setStyleSheet(
        QStringLiteral("font-size: 14px; color: %1;").arg(AppTheme::css(AppTheme::mutedText)));
    layout->addWidget(_emptyLabel);

    // The rows widget resizes with the scroll area and horizontal scrolling is off, so rows take
    // the list's width and only vertical scrolling remains.
    _list->setObjectName(QStringLiteral("memberList"));
    _list->setWidgetResizable(true);
    _list->setFrameShape(QFrame::NoFrame);
    _list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _rowsLayout->setContentsMargins(0, 0, 0, 0);
    _rowsLayout->setSpacing(0);
    _list->setWidget(_rows);
    // Rows sit on the sheet's white, not on the page background a viewport fills with.
    QPalette white = _list->palette();
    white.setColor(QPalette::Window, AppTheme::color(AppTheme::surface));
    _list->setPalette(white);
    _list->viewport()->setPalette(white);
    _rows->setPalette(white);
    _list->hide();
    layout->addWidget(_list);
    layout->addStretch(1);

    connect(_searchButton, &QPushButton::clicked, this, &MemberSheet::_startSearch);
    connect(_field, &QLineEdit::returnPressed, this, &MemberSheet::_startSearch);
    if (_images) {
        connect(_images, &ImageCache::finished, this, &MemberSheet::_refreshAvatar);
    }
}

void MemberSheet::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // After the overlay has taken the focus for itself.
    QTimer::singleShot(0, _field, [field = _field] { field->setFocus(Qt::OtherFocusReason); });
}

void MemberSheet::_startSearch() {
    // The key press would otherwise start a second search beside the running one.
    if (_loading) {
        return;
    }
    _search();
}

QCoro::Task<> MemberSheet::_search() {
    // An empty or all-space query does nothing: no spinner, the last error is not cleared and the
    // previous results stay.
    const QString query = _field->text().trimmed();
    if (query.isEmpty()) {
        co_return;
    }
    _setLoading(true);
    _setError(QString());
    // The guard is taken before the await because the sheet can be closed and deleted while the
    // request runs; once it is null, no member may be touched.
    QPointer<MemberSheet> self(this);
    MemberRepository repository(_api);
    std::optional<std::vector<Member>> found;
    QString failure;
    // API errors and other standard exceptions both become the error text; the old result rows
    // stay in place under it.
    try {
        found = co_await repository.search(query);
    } catch (const ApiException& error) {
        failure = error.message();
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!self) {
        co_return;  // the sheet closed meanwhile
    }
    if (found) {
        _setResults(std::move(*found));
    } else {
        _setError(failure);
    }
    // Clearing loading last is what lets _startSearch accept the next search.
    _setLoading(false);
}

// While loading, the button is disabled and its text emptied so only the centred spinner shows.
// The flag also makes _startSearch ignore Return presses.
void MemberSheet::_setLoading(bool loading) {
    _loading = loading;
    _searchButton->setEnabled(!loading);
    _searchButton->setText(loading ? QString() : QStringLiteral("搜索"));
    _spinner->setVisible(loading);
}

// An empty message hides the label; this is how a new search clears the last error.
void MemberSheet::_setError(const QString& error) {
    _error = error;
    _errorLabel->setText(error);
    _errorLabel->setVisible(!error.isEmpty());
}

// Replaces all rows. Avatar tracking is dropped first, then each layout item and its widget are
// deleted. For three members the layout holds row, divider, row, divider, row: five items. The
// empty note and the list swap visibility depending on whether anything came back. The list takes
// its content height up to kListMaxHeight and scrolls beyond that.
void MemberSheet::_setResults(std::vector<Member> members) {
    _results = std::move(members);
    _avatars.clear();
    while (QLayoutItem* item = _rowsLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (std::size_t i = 0; i < _results.size(); ++i) {
        if (i > 0) {
            _rowsLayout->addWidget(divider());
        }
        _rowsLayout->addWidget(_buildRow(_results[i]));
    }
    _emptyLabel->setVisible(_results.empty());
    _list->setVisible(!_results.empty());
    _rows->adjustSize();
    _list->setFixedHeight(qMin(_rowsLayout->sizeHint().height(), kListMaxHeight));
}

// The button's own text stays empty. A child layout draws the contents, and the accessible name is
// built alongside so it speaks the same facts.
QWidget* MemberSheet::_buildRow(const Member& member) {
    // A button, so that it takes taps and keyboard activation and reads out its name.
    auto* row = new QPushButton;
    row->setObjectName(QStringLiteral("memberRow"));
    row->setCursor(Qt::PointingHandCursor);
    row->setStyleSheet(QStringLiteral("QPushButton#memberRow { background: transparent; border: "
                                      "none; text-align: left; padding: 0; }"
                                      "QPushButton#memberRow:pressed { background: %1; }")
                           .arg(AppTheme::css(AppTheme::pageBackground)));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(4, 10, 4, 10);
    layout->setSpacing(12);

    auto* avatar = plainLabel();
    avatar->setObjectName(QStringLiteral("memberAvatar"));
    avatar->setFixedSize(kAvatarSize, kAvatarSize);
    avatar->setAlignment(Qt::AlignCenter);
    avatar->setStyleSheet(QStringLiteral("background: %1; border-radius: %2px;")
                              .arg(AppTheme::css(AppTheme::pageBackground))
                              .arg(kAvatarSize / 2));
    // Registered before the refresh below so that call finds this label. If the cache has no
    // picture yet, the label keeps the placeholder until the cache reports this address.
    _avatars.append({avatar, member.avatarUrl});
    layout->addWidget(avatar);
    _refreshAvatar(member.avatarUrl);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* name = styledLabel(member.displayName(),
                             QStringLiteral("font-size: 15px; font-weight: 600; color: %1;")
                                 .arg(AppTheme::css(AppTheme::text)));
    name->setObjectName(QStringLiteral("memberName"));
    texts->addWidget(name);
    const QString detail = secondLine(member);
    if (!detail.isEmpty()) {
        auto* line = styledLabel(
            detail,
            QStringLiteral("font-size: 12px; color: %1;").arg(AppTheme::css(AppTheme::mutedText)));
        line->setObjectName(QStringLiteral("memberDetail"));
        texts->addWidget(line);
    }
    layout->addLayout(texts, 1);

    const QString grey =
        QStringLiteral("font-size: 12px; color: %1;").arg(AppTheme::css(AppTheme::mutedText));
    // The accessible name mirrors what is drawn: the name, the detail line, then either "非商城会员" or
    // the balance with its caption, joined by Chinese commas.
    QString accessible = member.displayName();
    if (!detail.isEmpty()) {
        accessible += QStringLiteral("，") + detail;
    }
    // Both branches name their label memberBalance, so it can be found by that name whether it
    // holds the balance or the non-member note.
    if (!member.isMallMember) {
        auto* note = styledLabel(QStringLiteral("非商城会员"), grey);
        note->setObjectName(QStringLiteral("memberBalance"));
        layout->addWidget(note, 0, Qt::AlignRight | Qt::AlignVCenter);
        accessible += QStringLiteral("，非商城会员");
    } else {
        auto* money = new QVBoxLayout;
        money->setSpacing(0);
        auto* balance = styledLabel(member.availableBalance.display(),
                                    QStringLiteral("font-size: 15px; font-weight: 700; color: %1;")
                                        .arg(AppTheme::css(kBalanceGreen)));
        balance->setObjectName(QStringLiteral("memberBalance"));
        balance->setAlignment(Qt::AlignRight);
        auto* caption = styledLabel(QStringLiteral("可用余额"), grey);
        caption->setAlignment(Qt::AlignRight);
        money->addWidget(balance);
        money->addWidget(caption);
        layout->addLayout(money);
        accessible += QStringLiteral("，可用余额 %1").arg(member.availableBalance.display());
    }
    row->setAccessibleName(accessible);
    // Fixed to the layout's height so the row is not squeezed below its content inside the list.
    row->setMinimumHeight(layout->sizeHint().height());

    // The member is captured by value, so the result does not depend on _results, which a later
    // search replaces.
    connect(row, &QPushButton::clicked, this,
            [this, member] { OverlayHost::finish(this, member); });
    return row;
}

// Called once per row when it is built, and again for each address the cache finishes; every row
// sharing that address is updated. A null picture (no cache, an empty address, or nothing cached
// yet) shows the person icon instead.
void MemberSheet::_refreshAvatar(const QString& address) {
    for (const auto& [label, url] : std::as_const(_avatars)) {
        if (url != address) {
            continue;
        }
        const QPixmap picture =
            _images && !url.isEmpty()
                ? _images->pixmap(url, QSize(kAvatarSize, kAvatarSize), devicePixelRatioF())
                : QPixmap();
        label->setPixmap(picture.isNull() ? icons::pixmap(QStringLiteral("person"), 22,
                                                          AppTheme::color(AppTheme::mutedText))
                                          : picture);
    }
}

// Resolves to the member whose row was tapped. It gives none when there is no overlay host, when
// the sheet was dismissed, or when the sheet ended with a value that is not a Member.
QCoro::Task<std::optional<Member>> showMemberSheet(QWidget* context, ApiClient& api,
                                                   ImageCache* images) {
    OverlayHost* host = OverlayHost::of(context);
    if (!host) {
        co_return std::nullopt;
    }
    auto* sheet = new MemberSheet(api, images);
    OverlayOptions options;
    options.kind = OverlayKind::Sheet;
    options.height = MemberSheet::kSheetHeight;
    const auto result = co_await host->present(sheet, options);
    if (!result) {
        co_return std::nullopt;
    }
    if (const auto* member = std::any_cast<Member>(&*result)) {
        co_return *member;
    }
    co_return std::nullopt;
}
