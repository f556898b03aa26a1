// Forms over plain Win32: a form (top-level window) with Load, QueryUnload
// and Unload events, a menu bar of command items, and the controls placed on
// it: labels, frames, option-button arrays and command buttons. Geometry is
// in twips; events are std::function members, raised on the form's thread.
// No exception leaves a window procedure: one thrown by a handler is
// swallowed there.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "forms/drop.h"

namespace forms {

class Form;
class Frame;

// Left, top, width and height in twips, inside the parent (the form's client
// area, or the frame the control sits in).
struct Bounds {
    double left = 0;
    double top = 0;
    double width = 1215;
    double height = 495;
};

enum class BorderStyle {
    fixed_single,   // caption and close box only; not resizable
    sizable,        // the usual frame with minimise and maximise boxes
};

enum class WindowState { normal = 0, minimized = 1 };

enum class StartUpPosition { manual, center_screen };

enum class Alignment { left, center, right };

// A command item of the menu bar (no submenu).
class MenuItem {
public:
    std::function<void()> on_click;

    const std::wstring& caption() const { return caption_; }
    UINT id() const { return id_; }

private:
    friend class Form;
    MenuItem(std::wstring caption, UINT id) : caption_(std::move(caption)), id_(id) {}
    std::wstring caption_;
    UINT id_;
};

// Base of every control: a child window of a form.
class Control {
public:
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;
    virtual ~Control();

    HWND hwnd() const { return hwnd_; }
    std::wstring caption() const;
    void set_caption(std::wstring_view text);
    bool enabled() const;
    void set_enabled(bool on);
    void set_focus();
    const Bounds& bounds() const { return bounds_; }

protected:
    struct Creation {
        const wchar_t* window_class;
        DWORD style;
        DWORD ex_style;
        std::wstring_view text;
        Bounds bounds;
        const Frame* frame;
        bool enabled;
    };
    Control(Form& form, const Creation& creation);

    // A notification (WM_COMMAND code) from the control.
    virtual void notify(WORD /*code*/) {}
    // The window is going away (the form is being destroyed).
    virtual void detach() { hwnd_ = nullptr; }
    // A drop on this control was posted to the form (kDropPosted).
    virtual void drop_posted() {}

    Form& form_;
    UINT id_ = 0;
    HWND hwnd_ = nullptr;
    Bounds bounds_;

private:
    friend class Form;
};

struct LabelArgs {
    std::wstring caption;
    Bounds bounds;
    Alignment alignment = Alignment::left;
    bool border = false;                // a single, sunken border
    const Frame* frame = nullptr;       // inside this frame
    bool ole_drop = false;              // manual OLE drop: on_ole_drag_drop
};

class Label : public Control {
public:
    Label(Form& form, const LabelArgs& args);
    DropHandler on_ole_drag_drop;
    // Whether a drop is taken now (see DropGate); empty takes every drop.
    DropGate accepts_drop;

private:
    void detach() override;
    void drop_posted() override;
    DropRegistration drop_;
};

struct FrameArgs {
    std::wstring caption;
    Bounds bounds;
    const Frame* frame = nullptr;
};

// A captioned group box. Controls placed in it give their bounds relative
// to it; they are children of the form, so their notifications reach it.
class Frame : public Control {
public:
    Frame(Form& form, const FrameArgs& args);
    // The frame's origin in the form's client area, in twips.
    double origin_left() const;
    double origin_top() const;
};

struct CommandButtonArgs {
    std::wstring caption;
    Bounds bounds;
    const Frame* frame = nullptr;
    bool enabled = true;
};

class CommandButton : public Control {
public:
    CommandButton(Form& form, const CommandButtonArgs& args);
    std::function<void()> on_click;

private:
    void notify(WORD code) override;
};

struct OptionButtonArgs {
    std::wstring caption;
    Bounds bounds;
    const Frame* frame = nullptr;
    bool enabled = true;
};

class OptionButtonArray;

// One button of an option-button array; at most one of an array is selected.
class OptionButton : public Control {
public:
    bool value() const;
    // Selecting a button deselects the others of its array and raises the
    // array's Click with this button's index, whether or not it was already
    // selected. Deselecting raises nothing.
    void set_value(bool on);
    int index() const { return index_; }

private:
    friend class OptionButtonArray;
    OptionButton(Form& form, OptionButtonArray& array, int index, bool first,
                 const OptionButtonArgs& args);
    void notify(WORD code) override;
    void check(bool on);

    OptionButtonArray& array_;
    int index_;
};

// Option buttons sharing one Click handler, addressed by index from 0. A
// click by the user raises Click when it selects a button that was not
// selected.
class OptionButtonArray {
public:
    explicit OptionButtonArray(Form& form) : form_(form) {}
    OptionButtonArray(const OptionButtonArray&) = delete;
    OptionButtonArray& operator=(const OptionButtonArray&) = delete;

    OptionButton& add(const OptionButtonArgs& args);
    OptionButton& operator[](int index) { return *buttons_.at(index); }
    const OptionButton& operator[](int index) const { return *buttons_.at(index); }
    int size() const { return static_cast<int>(buttons_.size()); }

    std::function<void(int index)> on_click;

private:
    friend class OptionButton;
    void select(int index, bool raise);
    Form& form_;
    std::vector<std::unique_ptr<OptionButton>> buttons_;
};

struct FormArgs {
    std::wstring caption;
    BorderStyle border_style = BorderStyle::sizable;
    double client_width = 4800;    // twips
    double client_height = 3600;
    double left = 0;               // outer top-left corner, twips
    double top = 0;
    StartUpPosition start_up_position = StartUpPosition::manual;
    int icon_resource = 0;         // ICON resource of the program; 0 for none
    bool ole_drop = false;         // manual OLE drop: on_ole_drag_drop
};

// A top-level window. Created hidden by the constructor, so controls can be
// placed on it at once; show() raises Load the first time and then shows
// it. unload() (also the close box, the end of the session and, for the
// main form, a quit that ends the message loop) raises QueryUnload and
// Unload and destroys the window.
class Form {
public:
    explicit Form(const FormArgs& args);
    virtual ~Form();
    Form(const Form&) = delete;
    Form& operator=(const Form&) = delete;

    std::function<void()> on_load;
    std::function<void(bool& cancel)> on_query_unload;
    std::function<void()> on_unload;
    // The session is asked whether it may end (WM_QUERYENDSESSION). The
    // answer is always yes; the form unloads when the end comes.
    std::function<void()> on_query_end_session;
    // button and shift as in DropEvent; x and y in twips. A message whose
    // coordinates carry something else (a notification callback) arrives
    // here unchanged, the low word of lParam scaled to twips as x.
    std::function<void(int button, int shift, double x, double y)> on_mouse_move;
    // Raised from the form's message loop after the drop has completed (see
    // DropRegistration), for drops on the form itself.
    DropHandler on_ole_drag_drop;
    // Whether a drop is taken now (see DropGate); empty takes every drop.
    DropGate accepts_drop;

    // Raises Load on the first call; shows the window unless Load unloaded it.
    void show();
    // show(), then waits, pumping messages, until this form is unloaded.
    // The owner is disabled meanwhile.
    void show_modal(Form& owner);
    // QueryUnload (which may cancel), Unload, then the window is destroyed.
    // Returns false when cancelled. Does nothing once unloaded.
    bool unload();
    bool is_loaded() const { return hwnd_ != nullptr; }

    HWND hwnd() const { return hwnd_; }
    std::wstring caption() const;
    void set_caption(std::wstring_view text);

    // The outer window's position in twips.
    double left() const;
    double top() const;
    void set_left(double twips);
    void set_top(double twips);
    // The position the window has in the normal state, also while it is
    // minimised (then left()/top() report the platform's placeholder).
    double restored_left() const;
    double restored_top() const;
    // True when some part of the window lies on a monitor.
    bool on_a_monitor() const;

    double client_width() const;    // twips, from the live window
    double client_height() const;

    bool visible() const;
    void set_visible(bool on);
    WindowState window_state() const;
    void set_window_state(WindowState state);

    HICON icon() const { return icon_big_; }
    HICON small_icon() const { return icon_small_; }

    MenuItem& add_menu_item(std::wstring caption);

    // The message loop of the program's main form: shows it and returns
    // when it has been unloaded. A quit (WM_QUIT) that ends the loop while
    // the form is loaded unloads it first.
    static int run(Form& main);

private:
    friend class Control;
    static LRESULT CALLBACK procedure(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    static Form* from(HWND hwnd);
    static bool pump(MSG& msg);
    LRESULT handle(UINT msg, WPARAM wp, LPARAM lp);
    void fit_client_area();
    void destroyed();
    UINT next_id() { return next_id_++; }
    void attach(Control* c);
    void forget(Control* c);
    HFONT font() const { return font_; }
    bool wants_dialog_keys() const;

    HWND hwnd_ = nullptr;
    HMENU menu_ = nullptr;
    HFONT font_ = nullptr;
    HICON icon_big_ = nullptr;
    HICON icon_small_ = nullptr;
    double client_width_;
    double client_height_;
    bool load_raised_ = false;
    bool is_main_ = false;
    bool unloading_ = false;
    HWND modal_owner_ = nullptr;
    UINT next_id_ = 1000;
    std::vector<Control*> controls_;
    std::vector<std::unique_ptr<MenuItem>> menu_items_;
    DropRegistration drop_;
};

} // namespace forms
