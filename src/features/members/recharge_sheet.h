#pragma once

#include "data/models/member.h"
#include "data/models/pos_recharge.h"
#include "data/repositories/pos_recharge_repository.h"
#include "features/common/sheet_widget.h"
#include "features/members/collection_poller.h"
#include "features/members/phone_owner_note.h"
#include "features/members/stored_value_sale.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QMap>
#include <QString>

#include <functional>

#include <QCoro/QCoroTask>

#include <optional>
#include <vector>

class ApiClient;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QWidget;
class SheetFrame;
class SuccessView;

// The ways a recharge is paid for, in the order the pills show them.
enum class RechargePayMethod { cash, wechatQr, wechatScan, alipay };

// A recharge sale over `repository`, as the recharge sheet sells it.
StoredValueSale<RechargeOrder, PosRecharge>* newRechargeSale(PosRechargeRepository repository,
                                                             CollectionPollerOptions options,
                                                             QObject* parent);

// Tops up the balance of the member on the cart, or of a new customer known by a phone
// number: a plan or a typed amount, a way to pay, the wait for an online payment, the result.
class RechargeSheet : public SheetWidget {
    Q_OBJECT
public:
    using Phase = SalePhase;

    using MemberLookup = PhoneOwnerNote::MemberLookup;

    RechargeSheet(std::optional<Member> member, PosRechargeRepository repository,
                  CollectionPollerOptions options = {}, QWidget* parent = nullptr);

    // Without one, a new customer's number is not looked up.
    void setMemberLookup(MemberLookup lookup);

    static QString codeOf(RechargePayMethod method);
    static QString labelOf(RechargePayMethod method);

    // The sale the sheet shows: where it stands, its key, its wait.
    StoredValueSale<RechargeOrder, PosRecharge>& sale() const { return *_sale; }
    Phase phase() const { return _sale->phase(); }
    const QString& message() const { return _sale->message(); }
    bool isSubmitting() const { return _sale->isSending(); }
    bool isPolling() const { return _sale->isPolling(); }
    // A recharge whose outcome is unknown holds the form: it can only be checked again
    // ("再查一次", the same request under the same key) or in the payment records.
    bool isLocked() const { return _sale->isLocked(); }
    void setPayableSales(PayableSales* payable) { _sale->setPayableSales(payable); }
    // How "去收款记录核对" opens the payment records over the window.
    void setRecordsOpener(std::function<void(QWidget*)> open) {
        _sale->setRecordsOpener(std::move(open));
    }
    const std::optional<PosRecharge>& recharge() const { return _sale->record(); }
    const std::optional<RechargePlans>& plans() const { return _plans; }
    std::optional<int> chosenPlan() const { return _chosenPlan; }

    SheetFrame* formFrame() const { return _formFrame; }
    SheetFrame* waitingFrame() const { return _waitingFrame; }
    SheetFrame* doneFrame() const { return _doneFrame; }
    QList<QPushButton*> planTiles() const { return _tiles; }
    QLabel* plansNote() const { return _plansNote; }
    QLineEdit* amountField() const { return _amount; }
    QLineEdit* phoneField() const { return _phone; }
    // Whose number the typed phone is, once it is whole; hidden before.
    QLabel* phoneOwner() const { return _phoneOwner; }
    // Lookups sent and not answered yet, the dropped ones included.
    int pendingLookups() const { return _phoneOwner ? _phoneOwner->pendingLookups() : 0; }
    SuccessView* successView() const { return _doneView; }
    QLineEdit* nameField() const { return _name; }
    QLineEdit* codeField() const { return _code; }
    QPushButton* methodPill(RechargePayMethod method) const { return _pills.value(method); }
    QLabel* errorBox() const { return _errorBox; }
    QLabel* qrPicture() const { return _qr; }
    QLabel* waitingNote() const { return _waitingNote; }
    // The texts of the amount summary of the view shown.
    QStringList summaryTexts() const;
    QStringList doneTexts() const;

    QCoro::Task<> _loadPlans();
    // "确认收款", or "再查一次" while the form is held.
    void _submit();
    void _tapPlan(int index);
    void _chooseMethod(RechargePayMethod method);
    void _giveUp();
    // "取消", or "去收款记录核对" while the form is held.
    void _leave();
    void _tick();
    // The check of the form before anything is sent: the message, or none when it passes.
    std::optional<QString> _validate() const;

private:
    QWidget* _formBody();
    QWidget* _waitingBody();
    QWidget* _doneBody();
    void _rebuildTiles();
    void _fillSummary(QWidget* panel);
    // Follows the sale: the view of its phase, with its latest figures.
    void _sync();
    void _setMessage(const QString& message);
    SaleCustomer _customer() const;
    RechargeOrder _order() const;
    void _render();

    std::optional<Member> _member;
    PosRechargeRepository _repository;
    RechargePayMethod _method = RechargePayMethod::cash;
    std::optional<RechargePlans> _plans;
    bool _plansLoading = true;
    std::optional<int> _chosenPlan;
    StoredValueSale<RechargeOrder, PosRecharge>* _sale;
    // The phase the view was last brought to.
    Phase _shown = Phase::form;

    QStackedWidget* _frames = nullptr;
    SheetFrame* _formFrame = nullptr;
    SheetFrame* _waitingFrame = nullptr;
    SheetFrame* _doneFrame = nullptr;
    QWidget* _plansSpinner = nullptr;
    QLabel* _plansNote = nullptr;
    QWidget* _tileArea = nullptr;
    QList<QPushButton*> _tiles;
    QLineEdit* _amount = nullptr;
    QLineEdit* _phone = nullptr;
    QLineEdit* _name = nullptr;
    QLineEdit* _code = nullptr;
    QMap<RechargePayMethod, QPushButton*> _pills;
    QLabel* _errorBox = nullptr;
    QLabel* _waitingNote = nullptr;
    QLabel* _qr = nullptr;
    QWidget* _waitingSummary = nullptr;
    SuccessView* _doneView = nullptr;
    PhoneOwnerNote* _phoneOwner = nullptr;
};

// Opens the recharge sheet. True only when the cashier closed the success view with "完成".
QCoro::Task<bool> showRechargeSheet(QWidget* context, ApiClient& api,
                                    std::optional<Member> member,
                                    CollectionPollerOptions options = {});
