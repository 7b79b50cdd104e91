// Forms and the application object: the top-level windows of a program and its message loop.
#pragma once
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "ui/controls.h"

namespace ui {

enum class TFormBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };
enum class TPosition { poDesigned, poScreenCenter };

// An error a form handler raises; the application shows its message in the standard box.
class Exception : public std::exception {
public:
    explicit Exception(std::wstring message) : FMessage(std::move(message)) {}
    const std::wstring& Message() const { return FMessage; }
    const char* what() const noexcept override { return "ui::Exception"; }

private:
    std::wstring FMessage;
};

class TForm : public TWinControl {
public:
    TForm();
    ~TForm() override;

    std::wstring Caption;
    TFormBorderStyle BorderStyle = TFormBorderStyle::bsSizeable;
    TPosition Position = TPosition::poScreenCenter;
    COLORREF Color = RGB(255, 255, 255);
    int InitialClientWidth = 640;
    int InitialClientHeight = 480;
    int MinWidth = 0, MinHeight = 0;  // outer size constraints

    // Creates the window and runs FormCreate; an exception there goes to the standard box.
    void AfterConstruction();
    void Show();
    void Hide();
    // Asks the form to close: FormCloseQuery decides; an accepted close of the main form
    // destroys it and ends the message loop.
    void Close();
    bool Closing() const { return FDestroying; }

protected:
    virtual void FormCreate() {}
    virtual void FormShow() {}
    virtual void FormResize() {}
    virtual void FormCloseQuery(bool& canClose) {}
    virtual void FormDestroy() {}

    void CreateParams(TCreateParams& params) override;
    void WndProc(TMessage& m) override;

private:
    void DoDestroy();
    SolidBrush FBackground;  // made once, not on every erase
    bool FShownOnce = false;
    bool FDestroying = false;
};

class TApplication {
public:
    TApplication();
    ~TApplication();

    void Initialize() {}
    bool MainFormOnTaskBar = false;
    std::wstring Title;

    // Constructs the form; the first one created becomes the main form.
    template <class T>
    T* CreateForm() {
        auto* form = new T();
        FForms.emplace_back(form);
        if (!FMainForm) FMainForm = form;
        form->AfterConstruction();
        return form;
    }
    TForm* MainForm() const { return FMainForm; }
    void Run();  // shows the main form and runs the message loop until Terminate
    void Terminate();
    void Restore();  // un-minimises the main form
    void BringToFront();
    HWND Handle();  // the application's hidden window
    void HandleException(const std::exception& e);
    void ReleaseForm(TForm* form);

private:
    TForm* FMainForm = nullptr;
    std::vector<std::unique_ptr<TForm>> FForms;
    HWND FHandle = nullptr;
};

extern TApplication* Application;

} // namespace ui
