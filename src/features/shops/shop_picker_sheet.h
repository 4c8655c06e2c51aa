#pragma once

#include "data/models/pos_shop_option.h"
#include "data/models/pos_sub_shop.h"

#include <QList>
#include <QPushButton>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>
#include <variant>

class QScrollArea;

// Another shop of the account was chosen.
struct ShopPick {
    PosShopOption shop;
};

// A store of the current shop was chosen (the current one too: choosing it books the
// terminal to it again).
struct SubShopPick {
    qint64 id = 0;
    QString name;
};

using ShopPickerChoice = std::variant<ShopPick, SubShopPick>;

// One shop or store in the picker: a tile with the name, and a check mark when it is the
// one the terminal works for.
class ShopPickerRow : public QPushButton {
    Q_OBJECT
public:
    ShopPickerRow(const QString& name, bool selected, bool tappable, QWidget* parent = nullptr);

    bool isSelected() const { return _selected; }

private:
    bool _selected;
};

// Where the terminal may move: the account's other mall shops, and the stores of the
// current shop. It keeps nothing; it is built from lists fetched just before it opens.
class ShopPickerSheet : public QWidget {
    Q_OBJECT
public:
    ShopPickerSheet(const QList<PosShopOption>& shops, std::optional<qint64> currentShopId,
                    const PosSubShopOptions& stores, QWidget* parent = nullptr);

    // The shops offered: those with the mall, and the current one whatever it has, in the
    // order received.
    static QList<PosShopOption> listedShops(const QList<PosShopOption>& shops,
                                            std::optional<qint64> currentShopId);

    // Null when the section is not shown.
    QWidget* shopSection() const { return _shopSection; }
    QWidget* storeSection() const { return _storeSection; }
    QWidget* note() const { return _note; }
    const QList<ShopPickerRow*>& shopRows() const { return _shopRows; }
    const QList<ShopPickerRow*>& storeRows() const { return _storeRows; }

    // At most 70 % of the window's height; the content scrolls beyond that.
    QSize sizeHint() const override;

private:
    QScrollArea* _scroll;
    QWidget* _shopSection = nullptr;
    QWidget* _storeSection = nullptr;
    QWidget* _note = nullptr;
    QList<ShopPickerRow*> _shopRows;
    QList<ShopPickerRow*> _storeRows;
};

// Opens the picker over `context` and completes with the choice, or none when it was
// dismissed.
QCoro::Task<std::optional<ShopPickerChoice>> showShopPickerSheet(
    QWidget* context, QList<PosShopOption> shops, std::optional<qint64> currentShopId,
    PosSubShopOptions stores);
