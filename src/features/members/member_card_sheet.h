#pragma once

#include "data/models/mall_member_level.h"
#include "data/models/member.h"
#include "data/models/pos_member_card.h"
#include "data/repositories/pos_member_card_repository.h"
#include "features/common/sheet_widget.h"
#include "features/members/collection_poller.h"
#include "features/members/stored_value_sale.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <functional>

#include <QCoro/QCoroTask>

#include <optional>

class ApiClient;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;
class SuccessView;

// The ways a card is paid for, in the order the pills show them.
enum class CardPayMethod { cash, wechatQr, wechatScan, alipay, moneybag };

// A card sale over `repository`, as the member-card sheet sells it.
StoredValueSale<MemberCardOrder, PosMemberCard>* newMemberCardSale(
    PosMemberCardRepository repository, CollectionPollerOptions options, QObject* parent);

// Sells a member card to a new customer, or renews the card of the member on the cart:
// choose a level and a way to pay, collect, wait for an online payment, show the card.
class MemberCardSheet : public SheetWidget {
    Q_OBJECT
public:
    using Phase = SalePhase;

    MemberCardSheet(std::optional<Member> member, PosMemberCardRepository repository,
                    CollectionPollerOptions options = {}, QWidget* parent = nullptr);

    static QString codeOf(CardPayMethod method);
    static QString labelOf(CardPayMethod method);
    // The method's label for a service code, or the code itself.
    static QString _labelOf(const QString& code);

    bool isRenewal() const { return _member.has_value(); }
    // The sale the sheet shows: where it stands, its key, its wait.
    StoredValueSale<MemberCardOrder, PosMemberCard>& sale() const { return *_sale; }
    Phase phase() const { return _sale->phase(); }
    const QString& message() const { return _sale->message(); }
    bool isSubmitting() const { return _sale->isSending(); }
    CardPayMethod method() const { return _method; }
    const std::optional<PosMemberCard>& card() const { return _sale->record(); }
    bool isPolling() const { return _sale->isPolling(); }
    // A sale whose outcome is unknown holds the form: it can only be checked again
    // ("再查一次", the same request under the same key) or in the payment records.
    bool isLocked() const { return _sale->isLocked(); }
    void setPayableSales(PayableSales* payable) { _sale->setPayableSales(payable); }
    // How "去收款记录核对" opens the payment records over the window.
    void setRecordsOpener(std::function<void(QWidget*)> open) {
        _sale->setRecordsOpener(std::move(open));
    }

    QLabel* titleLabel() const { return _title; }
    QLabel* priceLabel() const { return _price; }
    QList<QPushButton*> levelTiles() const { return _tiles; }
    QLabel* levelsNote() const { return _levelsNote; }
    QPushButton* methodPill(CardPayMethod method) const { return _pills.value(method); }
    QLineEdit* phoneField() const { return _phone; }
    QLineEdit* nameField() const { return _name; }
    QLineEdit* codeField() const { return _code; }
    QLabel* balanceHint() const { return _balanceHint; }
    QLabel* messageLabel() const { return _messageLabel; }
    QPushButton* mainButton() const { return _main; }
    QPushButton* cancelButton() const { return _cancel; }
    QLabel* waitingBlock() const { return _block; }
    QPushButton* closeWaitingButton() const { return _closeWaitingButton; }
    QPushButton* doneButton() const { return _done; }
    QLabel* titleIcon() const { return _titleIcon; }
    SuccessView* successView() const { return _doneView; }
    // The success view's rows, label and value in turn.
    QStringList doneTexts() const;

    QCoro::Task<> _loadLevels();
    // "确认收款", or "再查一次" while the form is held.
    void _submit();
    void _chooseLevel(int index);
    void _chooseMethod(CardPayMethod method);
    void _closeWaiting();
    // "取消", or "去收款记录核对" while the form is held.
    void _leave();

private:
    QWidget* _formPage();
    QWidget* _waitingPage();
    QWidget* _donePage();
    void _rebuildTiles();
    // Follows the sale: the view of its phase, with its latest record.
    void _sync();
    void _setMessage(const QString& message);
    // The order the form asks for; none (and the form says why) when it is not complete.
    std::optional<MemberCardOrder> _order();
    SaleCustomer _customer() const;
    void _render();
    const MallMemberLevel* _chosenLevel() const;

    std::optional<Member> _member;
    PosMemberCardRepository _repository;
    QList<MallMemberLevel> _levels;
    bool _levelsLoaded = false;
    int _chosen = -1;
    CardPayMethod _method = CardPayMethod::cash;
    StoredValueSale<MemberCardOrder, PosMemberCard>* _sale;
    // The phase the view was last brought to.
    Phase _shown = Phase::form;

    QStackedWidget* _pages = nullptr;
    QLabel* _titleIcon = nullptr;
    QLabel* _title = nullptr;
    QLabel* _price = nullptr;
    QVBoxLayout* _tileBox = nullptr;
    QList<QPushButton*> _tiles;
    QLabel* _levelsNote = nullptr;
    QWidget* _levelsSpinner = nullptr;
    QMap<CardPayMethod, QPushButton*> _pills;
    QLineEdit* _phone = nullptr;
    QLineEdit* _name = nullptr;
    QLineEdit* _code = nullptr;
    QLabel* _balanceHint = nullptr;
    QLabel* _messageLabel = nullptr;
    QPushButton* _main = nullptr;
    QPushButton* _cancel = nullptr;
    QLabel* _block = nullptr;
    QLabel* _waitingNote = nullptr;
    QLabel* _waitingMessage = nullptr;
    QPushButton* _closeWaitingButton = nullptr;
    SuccessView* _doneView = nullptr;
    QPushButton* _done = nullptr;
};

// Opens the card sheet (not dismissible from outside). True only when the cashier closed
// the success view with "完成".
QCoro::Task<bool> showMemberCardSheet(QWidget* context, ApiClient& api,
                                      std::optional<Member> member,
                                      CollectionPollerOptions options = {});
