#pragma once

#include "features/common/sheet_widget.h"
#include "features/customer_display/customer_display_settings.h"

#include <QCoro/QCoroTask>

#include <optional>

class CustomerDisplayController;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

// "客显设置": whether the customer's screen is used, which screen it is and the welcome line
// shown while nothing is being sold. Saved to the preferences and applied at once.
class CustomerDisplaySheet : public SheetWidget {
    Q_OBJECT
public:
    explicit CustomerDisplaySheet(CustomerDisplayController& controller,
                                  QWidget* parent = nullptr);

    QCheckBox* enabledSwitch() const { return _enabled; }
    QComboBox* screenChoice() const { return _screen; }
    QLineEdit* welcomeField() const { return _welcome; }
    QLabel* screenNote() const { return _note; }
    QPushButton* saveButton() const { return _saveButton; }
    bool isLoaded() const { return _loaded; }

    // What the form says now.
    CustomerDisplaySettings chosen() const;

    QCoro::Task<> _init();
    QCoro::Task<> _save();

private:
    void _fillScreens(const QString& selected);
    void _refresh();

    CustomerDisplayController& _controller;
    QCheckBox* _enabled;
    QComboBox* _screen;
    QLineEdit* _welcome;
    QLabel* _note;
    QPushButton* _saveButton;
    bool _loaded = false;
    bool _saving = false;
};

// Opens the settings over `context` and completes when they close.
QCoro::Task<> showCustomerDisplaySheet(QWidget* context, CustomerDisplayController& controller);
