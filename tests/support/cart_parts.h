/*
 * Gives tests named access to a cart pane's widgets and its helper objects. Each widget getter
 * looks a child up by object name and each flow getter by type among the pane's direct children;
 * either throws a runtime_error naming the part when there is not exactly one match, so a renamed
 * or duplicated widget fails the test with a clear message instead of a null pointer.
 */
#pragma once

#include "features/cart/cart_line_list.h"
#include "features/cart/cart_line_row.h"
#include "features/cart/cart_member_flow.h"
#include "features/cart/cart_points.h"
#include "features/cart/cart_sale_flow.h"
#include "features/cart/cart_selection.h"
#include "state/pay_method.h"

#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <stdexcept>
#include <string>
#include <vector>

namespace testsupport {

// A cart pane's parts as the cashier meets them: its widgets by their object names, its
// state and flows by their public interfaces. A part that is missing fails the test by name.
class CartParts {
public:
    // A null pane is refused at once rather than failing on the first lookup.
    explicit CartParts(const QWidget* pane) : _pane(pane) {
        if (!pane) {
            throw std::runtime_error("no cart pane");
        }
    }

    QLabel* titleTag() const { return named<QLabel>("resumedTag"); }
    QLabel* orderCaption() const { return named<QLabel>("orderCaption"); }
    QPushButton* clearButton() const { return named<QPushButton>("clearCartButton"); }
    QLabel* memberName() const { return named<QLabel>("memberName"); }
    QLabel* memberBalance() const { return named<QLabel>("memberBalance"); }
    QLabel* memberDetailLabel() const { return named<QLabel>("memberDetail"); }
    QPushButton* pickMemberButton() const { return named<QPushButton>("pickMemberButton"); }
    QPushButton* detachMemberButton() const { return named<QPushButton>("detachMemberButton"); }
    QWidget* emptyView() const { return named<QWidget>("emptyCart"); }
    QPushButton* discountButton() const { return named<QPushButton>("discountButton"); }
    QLabel* discountHint() const { return named<QLabel>("discountHint"); }
    QLabel* discountAmount() const { return named<QLabel>("discountRowAmount"); }
    QLabel* subtotalAmount() const { return named<QLabel>("subtotalAmount"); }
    QWidget* discountSummaryRow() const { return named<QWidget>("discountSummaryRow"); }
    QLabel* discountSummaryAmount() const { return named<QLabel>("discountSummaryAmount"); }
    QLabel* totalCaption() const { return named<QLabel>("totalCaption"); }
    QLabel* totalAmount() const { return named<QLabel>("totalAmount"); }
    QWidget* pointsRows() const { return named<QWidget>("pointsRows"); }
    QLabel* pointsDeductionAmount() const { return named<QLabel>("pointsDeductionAmount"); }
    QLabel* finalAmount() const { return named<QLabel>("finalAmount"); }
    QPushButton* pointsEntry() const { return named<QPushButton>("pointsEntry"); }
    QPushButton* holdButton() const { return named<QPushButton>("holdButton"); }
    QPushButton* resumeButton() const { return named<QPushButton>("resumeButton"); }
    QPushButton* checkoutButton() const { return named<QPushButton>("checkoutButton"); }

    // The pill of one payment method; every pill is named "payMethodPill".
    QPushButton* payMethodPill(PayMethod method) const {
        // Pills are told apart by their "payMethod" property, which must equal the method's code.
        for (QPushButton* pill :
             _pane->findChildren<QPushButton*>(QStringLiteral("payMethodPill"))) {
            if (pill->property("payMethod").toString() == method.code()) {
                return pill;
            }
        }
        // A method without a pill throws instead of returning null.
        throw std::runtime_error("no pill for " + method.code().toStdString());
    }

    // Both are answered by the pane's line list, found anywhere below the pane.
    std::vector<CartLineRow*> lineRows() const { return lines().lineRows(); }
    // None when the product has no line.
    CartLineRow* rowFor(qint64 productId) const { return lines().rowFor(productId); }

    // These objects must be direct children of the pane; one owned by a nested widget is not
    // found.
    CartSelection& selection() const { return one<CartSelection>(); }
    CartPoints& points() const { return one<CartPoints>(); }
    CartSaleFlow& sale() const { return one<CartSaleFlow>(); }
    CartMemberFlow& member() const { return one<CartMemberFlow>(); }

private:
    template <typename T>
    T* named(const char* name) const {
        // The search covers the whole subtree, so a second widget with the same name anywhere
        // below the pane also fails the lookup.
        const QList<T*> found = _pane->findChildren<T*>(QString::fromLatin1(name));
        if (found.size() != 1) {
            // The message gives the name and the count, e.g. "totalAmount: 0 found in the cart
            // pane".
            throw std::runtime_error(std::string(name) + ": " + std::to_string(found.size()) +
                                     " found in the cart pane");
        }
        return found.front();
    }

    template <typename T>
    T& one() const {
        // Only direct children count, and T needs a Qt meta-object for the class name in the
        // message.
        const QList<T*> found = _pane->findChildren<T*>(Qt::FindDirectChildrenOnly);
        if (found.size() != 1) {
            throw std::runtime_error(std::string(T::staticMetaObject.className()) +
                                     " is not the cart pane's own");
        }
        return *found.front();
    }

    CartLineList& lines() const {
        // Searches recursively and takes the first line list it finds.
        auto* list = _pane->findChild<CartLineList*>();
        if (!list) {
            throw std::runtime_error("no line list in the cart pane");
        }
        return *list;
    }

    const QWidget* _pane;
};

// Same as constructing CartParts directly, including the throw on a null pane.
inline CartParts partsOf(const QWidget* pane) {
    return CartParts(pane);
}

}  // namespace testsupport
