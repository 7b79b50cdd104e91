// Our declarations of the engine's C interface, CEF 131 (branch 6778), Windows: exactly the
// structures and functions the real backend uses, in the engine's member order. Members we
// never call are kept as untyped slots so every used member sits at its true offset.
//
// The engine fills in the structures it hands us; each carries its own size, which the
// backend checks against ours before it calls a member (cef_sized_ok).
#pragma once
#include <windows.h>
#include <cstddef>
#include <cstdint>

// Mirrors the binary layout of the engine's C objects so the backend can call the engine through
// plain function pointers. Each object struct begins with the same reference-counting base,
// followed by method pointers that take the object as self. Control runs both ways: the backend
// calls engine objects such as browsers and frames, while the engine calls handler structs that it
// reaches through the app and the client. Process messages carry argument lists between the
// browser and render processes. The closing X-macro lists the exports from which everything
// starts, cef_execute_process and cef_initialize first.
#define CEF_CALLBACK __stdcall
// A data pointer and a function pointer have the same width on Windows, so a slot takes exactly
// the room of the method it stands for. To start using one, replace it in place with the typed
// pointer; adding a line beside it, or dropping it, shifts every member below and makes calls land
// on the wrong method.
#define CEF_SLOT(name) void* name

extern "C" {

// ---------------------------------------------------------------------------------------
// Strings, lists, basic types.

typedef struct _cef_string_utf16_t {
    // The length decides where the text ends, since the text may hold zeros of its own.
    char16_t* str;
    // Counts char16_t units, not bytes or characters: "ab" has length 2 and takes 4 bytes, and one
    // emoji outside the basic plane counts as 2.
    size_t length;
    // Frees str with the allocator that made it, which matters because the engine and the program
    // may use different heaps. Null means the struct doesn't own its text, so there is nothing to
    // free. It lacks CEF_CALLBACK, unlike the object methods, and on 32-bit Windows that is a
    // different calling convention.
    void (*dtor)(char16_t* str);
} cef_string_t;
// A string the receiver owns, both the struct and its text. Release it with
// cef_string_userfree_utf16_free; cef_string_utf16_clear alone would free the text and leak the
// struct. The engine may return null where there is no text, so test the pointer before reading
// the length.
typedef cef_string_t* cef_string_userfree_t;
// An opaque handle. Being void*, it converts silently from other pointers, so the compiler won't
// catch a wrong argument. Lists passed in to be filled, as for get_argv, get_keys and
// get_file_paths, come from cef_string_list_alloc and go back through cef_string_list_free.
typedef void* cef_string_list_t;
typedef void* cef_string_map_t;

// Packed as alpha, red, green, blue from the top byte down: 0xFF336699 is opaque, with red 0x33,
// green 0x66 and blue 0x99. Zero is therefore fully transparent, not opaque black.
typedef uint32_t cef_color_t;
typedef struct _cef_rect_t { int x, y, width, height; } cef_rect_t;
typedef struct _cef_point_t { int x, y; } cef_point_t;

// Browser is 0 and renderer is 1. The same type names the target in send_process_message and the
// source in the two on_process_message_received callbacks.
typedef enum { PID_BROWSER_C, PID_RENDERER_C } cef_process_id_t;
// Only the two threads needed are named, so their values are written out: letting the second one
// count up would give 1, which is another engine thread.
typedef enum { TID_UI = 0, TID_RENDERER = 6 } cef_thread_id_t;
// Three states, not a flag: 0 is default, 1 enabled and 2 disabled. Storing 0 to turn a feature
// off leaves it at the engine's default instead, but it also means that a zeroed settings struct
// changes none of these.
typedef enum { STATE_DEFAULT = 0, STATE_ENABLED, STATE_DISABLED } cef_state_t;
typedef enum { LOGSEVERITY_DEFAULT = 0, LOGSEVERITY_DISABLE = 99 } cef_log_severity_t;
typedef enum { LOG_ITEMS_DEFAULT = 0 } cef_log_items_t;
typedef enum { CEF_RUNTIME_STYLE_DEFAULT, CEF_RUNTIME_STYLE_CHROME, CEF_RUNTIME_STYLE_ALLOY } cef_runtime_style_t;
typedef int cef_window_open_disposition_t;  // the layer's values, same numbering
// This and the int aliases below stand in for engine enums. They have the same four-byte size on
// Windows, so signatures and offsets stay right, and a value with no name here still passes
// through unchanged.
typedef int cef_value_type_t;
typedef int cef_menu_item_type_t;
typedef int cef_context_menu_type_flags_t;
// Zero means no error and failures are negative. For example, -3 is ERR_ABORTED, reported when a
// load is cancelled or replaced by another, which is usually not worth showing to the user.
typedef int cef_errorcode_t;
typedef uint32_t cef_event_flags_t;
typedef uint32_t cef_drag_operations_mask_t;
typedef uint32_t cef_transition_type_t;
typedef int cef_v8_propertyattribute_t;

// Stands first in each object struct, so a pointer to the object is also a pointer to its base. By
// the engine's convention an object passed as an argument, other than self, brings one reference
// that the receiver must release, and a returned object brings one for the caller. Call add_ref
// before passing on an object you mean to keep.
typedef struct _cef_base_ref_counted_t {
    // Holds the size of the whole derived struct, not of this base. In a 64-bit build the base
    // alone is 40 bytes: 8 for the size and four pointers of 8.
    size_t size;
    // On objects we implement, the count must be atomic, because the engine may take and drop
    // references on different threads.
    void(CEF_CALLBACK* add_ref)(struct _cef_base_ref_counted_t* self);
    // Returns nonzero when this call dropped the last reference, after which the object must not
    // be touched.
    int(CEF_CALLBACK* release)(struct _cef_base_ref_counted_t* self);
    int(CEF_CALLBACK* has_one_ref)(struct _cef_base_ref_counted_t* self);
    int(CEF_CALLBACK* has_at_least_one_ref)(struct _cef_base_ref_counted_t* self);
} cef_base_ref_counted_t;

typedef struct _cef_main_args_t {
    HINSTANCE instance;
} cef_main_args_t;

// Member order fixes the layout, padding included: in a 64-bit build size is at 0, no_sandbox at
// 8, and browser_subprocess_path at 16 after four bytes of padding. Start from a zeroed struct, so
// unused strings are empty and unused numbers mean the engine's default.
typedef struct _cef_settings_t {
    // Must be sizeof(cef_settings_t) before the struct goes to cef_initialize, as it tells the
    // engine which layout it was handed.
    size_t size;
    int no_sandbox;
    // When this is empty, the engine starts its child processes from the program's own executable.
    // That is why cef_execute_process has to run early, before windows or other state exist: in a
    // child it blocks and then returns the exit code, and in the browser process it returns -1 and
    // start-up goes on.
    cef_string_t browser_subprocess_path;
    cef_string_t framework_dir_path;
    cef_string_t main_bundle_path;
    // When nonzero, the engine runs its UI thread itself, apart from the thread that called
    // cef_initialize, so browser callbacks arrive on another thread than the program's.
    // cef_currently_on and cef_post_task with TID_UI are then the way across.
    int multi_threaded_message_loop;
    int external_message_pump;
    int windowless_rendering_enabled;
    int command_line_args_disabled;
    // Must equal root_cache_path or lie below it, for example C:\data\profile under a root of
    // C:\data. If it is empty, browsing data is held in memory and lost at exit.
    cef_string_t cache_path;
    // Also decides what counts as a second launch: a new process with the same root hands its
    // command line to the running one, which gets on_already_running_app_relaunch.
    cef_string_t root_cache_path;
    int persist_session_cookies;
    // A value here replaces the whole user agent string, and user_agent_product is then ignored.
    cef_string_t user_agent;
    cef_string_t user_agent_product;
    cef_string_t locale;
    cef_string_t log_file;
    cef_log_severity_t log_severity;
    cef_log_items_t log_items;
    cef_string_t javascript_flags;
    cef_string_t resources_dir_path;
    cef_string_t locales_dir_path;
    // Zero keeps the debugging port closed. Any other value lets local programs that can reach the
    // port drive the browser.
    int remote_debugging_port;
    int uncaught_exception_stack_size;
    // Alpha counts as either fully opaque or fully transparent here. An ordinary windowed browser
    // can't be transparent, so a zero alpha falls back to the engine's default colour.
    cef_color_t background_color;
    cef_string_t accept_language_list;
    cef_string_t cookieable_schemes_list;
    int cookieable_schemes_exclude_defaults;
    cef_string_t chrome_policy_id;
    int chrome_app_icon_id;
} cef_settings_t;

// Passed when a browser is created and offered for change in on_before_popup. Zeroing it and then
// setting size gives a browser with engine defaults throughout.
typedef struct _cef_browser_settings_t {
    size_t size;
    int windowless_frame_rate;
    cef_string_t standard_font_family;
    cef_string_t fixed_font_family;
    cef_string_t serif_font_family;
    cef_string_t sans_serif_font_family;
    cef_string_t cursive_font_family;
    cef_string_t fantasy_font_family;
    int default_font_size;
    int default_fixed_font_size;
    int minimum_font_size;
    int minimum_logical_font_size;
    cef_string_t default_encoding;
    // From here on these are three-state values: write STATE_DISABLED to switch a feature off,
    // since 0 only means default.
    cef_state_t remote_fonts;
    cef_state_t javascript;
    cef_state_t javascript_close_windows;
    cef_state_t javascript_access_clipboard;
    cef_state_t javascript_dom_paste;
    cef_state_t image_loading;
    cef_state_t image_shrink_standalone_to_fit;
    cef_state_t text_area_resize;
    cef_state_t tab_to_links;
    cef_state_t local_storage;
    cef_state_t databases;
    cef_state_t webgl;
    cef_color_t background_color;
    cef_state_t chrome_status_bubble;
    cef_state_t chrome_zoom_bubble;
} cef_browser_settings_t;

// There is no size member here, so a layout that differs from the engine's goes unnoticed at run
// time and shifts the later fields. In a 64-bit build the padding puts window_name at 8, style at
// 32 and parent_window at 56.
typedef struct _cef_window_info_t {
    DWORD ex_style;
    cef_string_t window_name;
    DWORD style;
    cef_rect_t bounds;
    // For a browser embedded in the program's window this is the host window, and style needs
    // WS_CHILD; bounds are then relative to the parent's client area.
    HWND parent_window;
    HMENU menu;
    int windowless_rendering_enabled;
    int shared_texture_enabled;
    int external_begin_frame_enabled;
    HWND window;
    cef_runtime_style_t runtime_style;
} cef_window_info_t;

// Each number is paired with a Set flag, because 0 is a valid position: x = 0 with xSet = 1 asks
// for the left edge, while xSet = 0 means that the page gave no x at all.
typedef struct _cef_popup_features_t {
    int x, xSet, y, ySet, width, widthSet, height, heightSet;
    int isPopup;
} cef_popup_features_t;

// Declared ahead because methods refer to types defined further down. The dictionary value and
// request context never get a body here, so they can only be handled as pointers, and their
// methods can't be called through these declarations.
struct _cef_browser_t;
struct _cef_frame_t;
struct _cef_client_t;
struct _cef_v8context_t;
struct _cef_v8value_t;
struct _cef_process_message_t;
struct _cef_dictionary_value_t;
struct _cef_request_context_t;

// ---------------------------------------------------------------------------------------
// Values and process messages.

typedef struct _cef_binary_value_t {
    cef_base_ref_counted_t base;
    CEF_SLOT(is_valid);
    CEF_SLOT(is_owned);
    CEF_SLOT(is_same);
    CEF_SLOT(is_equal);
    CEF_SLOT(copy);
    // Points into the object's own memory. Copy get_size bytes out before releasing the object, or
    // the pointer dangles.
    const void*(CEF_CALLBACK* get_raw_data)(struct _cef_binary_value_t* self);
    size_t(CEF_CALLBACK* get_size)(struct _cef_binary_value_t* self);
} cef_binary_value_t;

// The typed members cover null, bool, int, double and string, so nested lists, dictionaries and
// binary data have to be flattened or encoded as text before they go through. An engine-made
// struct may be declared only as far as the last member used, because nothing here reads beyond
// that.
typedef struct _cef_list_value_t {
    cef_base_ref_counted_t base;
    CEF_SLOT(is_valid);
    CEF_SLOT(is_owned);
    CEF_SLOT(is_read_only);
    CEF_SLOT(is_same);
    CEF_SLOT(is_equal);
    CEF_SLOT(copy);
    int(CEF_CALLBACK* set_size)(struct _cef_list_value_t* self, size_t size);
    size_t(CEF_CALLBACK* get_size)(struct _cef_list_value_t* self);
    CEF_SLOT(clear);
    CEF_SLOT(remove);
    // The getters below return a bare value with no sign of failure. Ask for the type first, or a
    // missing entry looks the same as a stored 0 or false.
    cef_value_type_t(CEF_CALLBACK* get_type)(struct _cef_list_value_t* self, size_t index);
    CEF_SLOT(get_value);
    int(CEF_CALLBACK* get_bool)(struct _cef_list_value_t* self, size_t index);
    int(CEF_CALLBACK* get_int)(struct _cef_list_value_t* self, size_t index);
    double(CEF_CALLBACK* get_double)(struct _cef_list_value_t* self, size_t index);
    cef_string_userfree_t(CEF_CALLBACK* get_string)(struct _cef_list_value_t* self, size_t index);
    CEF_SLOT(get_binary);
    CEF_SLOT(get_dictionary);
    CEF_SLOT(get_list);
    CEF_SLOT(set_value);
    int(CEF_CALLBACK* set_null)(struct _cef_list_value_t* self, size_t index);
    int(CEF_CALLBACK* set_bool)(struct _cef_list_value_t* self, size_t index, int value);
    int(CEF_CALLBACK* set_int)(struct _cef_list_value_t* self, size_t index, int value);
    int(CEF_CALLBACK* set_double)(struct _cef_list_value_t* self, size_t index, double value);
    int(CEF_CALLBACK* set_string)(struct _cef_list_value_t* self, size_t index, const cef_string_t* value);
} cef_list_value_t;

// Made by cef_process_message_create, filled through its argument list, then handed to a frame's
// send_process_message. Sending uses the message up, so don't read or resend it afterwards.
typedef struct _cef_process_message_t {
    cef_base_ref_counted_t base;
    int(CEF_CALLBACK* is_valid)(struct _cef_process_message_t* self);
    CEF_SLOT(is_read_only);
    CEF_SLOT(copy);
    cef_string_userfree_t(CEF_CALLBACK* get_name)(struct _cef_process_message_t* self);
    // Returns a reference to the message's own list, so writes to it change the message. Release
    // the list before sending.
    cef_list_value_t*(CEF_CALLBACK* get_argument_list)(struct _cef_process_message_t* self);
} cef_process_message_t;

// ---------------------------------------------------------------------------------------
// Command line, tasks.

typedef struct _cef_command_line_t {
    cef_base_ref_counted_t base;
    CEF_SLOT(is_valid);
    CEF_SLOT(is_read_only);
    CEF_SLOT(copy);
    CEF_SLOT(init_from_argv);
    CEF_SLOT(init_from_string);
    CEF_SLOT(reset);
    // Fills a list the caller has allocated; the program's path comes first, so real arguments
    // start at index 1.
    void(CEF_CALLBACK* get_argv)(struct _cef_command_line_t* self, cef_string_list_t argv);
    CEF_SLOT(get_command_line_string);
    CEF_SLOT(get_program);
    CEF_SLOT(set_program);
    CEF_SLOT(has_switches);
    // Names go in without leading dashes: "disable-gpu" finds --disable-gpu.
    int(CEF_CALLBACK* has_switch)(struct _cef_command_line_t* self, const cef_string_t* name);
    cef_string_userfree_t(CEF_CALLBACK* get_switch_value)(struct _cef_command_line_t* self, const cef_string_t* name);
    CEF_SLOT(get_switches);
    void(CEF_CALLBACK* append_switch)(struct _cef_command_line_t* self, const cef_string_t* name);
    void(CEF_CALLBACK* append_switch_with_value)(struct _cef_command_line_t* self, const cef_string_t* name,
                                                 const cef_string_t* value);
} cef_command_line_t;

// Carries work to an engine thread through cef_post_task. The reference passed along keeps the
// task alive until execute has run, so its state must not point at anything that may be gone by
// then.
typedef struct _cef_task_t {
    cef_base_ref_counted_t base;
    void(CEF_CALLBACK* execute)(struct _cef_task_t* self);
} cef_task_t;

// ---------------------------------------------------------------------------------------
// Browsers and frames.

typedef struct _cef_frame_t {
    cef_base_ref_counted_t base;
    // A frame can go away through navigation or removal while references to it remain, so check
    // this before using a frame that was kept from an earlier callback.
    int(CEF_CALLBACK* is_valid)(struct _cef_frame_t* self);
    CEF_SLOT(undo);
    CEF_SLOT(redo);
    CEF_SLOT(cut);
    CEF_SLOT(copy);
    CEF_SLOT(paste);
    CEF_SLOT(paste_and_match_style);
    CEF_SLOT(del);
    CEF_SLOT(select_all);
    CEF_SLOT(view_source);
    CEF_SLOT(get_source);
    CEF_SLOT(get_text);
    CEF_SLOT(load_request);
    void(CEF_CALLBACK* load_url)(struct _cef_frame_t* self, const cef_string_t* url);
    // Runs without a result coming back. script_url and start_line only label the code in error
    // reports; an answer has to return by a process message.
    void(CEF_CALLBACK* execute_java_script)(struct _cef_frame_t* self, const cef_string_t* code,
                                            const cef_string_t* script_url, int start_line);
    int(CEF_CALLBACK* is_main)(struct _cef_frame_t* self);
    CEF_SLOT(is_focused);
    cef_string_userfree_t(CEF_CALLBACK* get_name)(struct _cef_frame_t* self);
    // This is a string, not a number, in the declared version. It is what get_frame_by_identifier
    // takes, so a stored identifier can find the frame again without holding a reference to it.
    cef_string_userfree_t(CEF_CALLBACK* get_identifier)(struct _cef_frame_t* self);
    CEF_SLOT(get_parent);
    cef_string_userfree_t(CEF_CALLBACK* get_url)(struct _cef_frame_t* self);
    struct _cef_browser_t*(CEF_CALLBACK* get_browser)(struct _cef_frame_t* self);
    CEF_SLOT(get_v8context);
    CEF_SLOT(visit_dom);
    CEF_SLOT(create_urlrequest);
    // Returns nothing, so a frame that vanished meanwhile gives no error and the message is simply
    // lost. The message's reference goes to the engine.
    void(CEF_CALLBACK* send_process_message)(struct _cef_frame_t* self, cef_process_id_t target_process,
                                             cef_process_message_t* message);
} cef_frame_t;

typedef struct _cef_image_t {
    cef_base_ref_counted_t base;
    int(CEF_CALLBACK* is_empty)(struct _cef_image_t* self);
    CEF_SLOT(is_same);
    CEF_SLOT(add_bitmap);
    CEF_SLOT(add_png);
    CEF_SLOT(add_jpeg);
    CEF_SLOT(get_width);
    CEF_SLOT(get_height);
    CEF_SLOT(has_representation);
    CEF_SLOT(remove_representation);
    CEF_SLOT(get_representation_info);
    CEF_SLOT(get_as_bitmap);
    // Returns a new binary value for the caller to release, and writes the pixel size to the two
    // out parameters. Pixel size follows scale_factor: a 16-unit icon at 2.0 is 32 pixels wide.
    cef_binary_value_t*(CEF_CALLBACK* get_as_png)(struct _cef_image_t* self, float scale_factor,
                                                   int with_transparency, int* pixel_width, int* pixel_height);
} cef_image_t;

// The answer to download_image, delivered later and not before that call returns control to the
// engine's loop. A failed download still reports here, with a null image, so test image before
// calling is_empty or get_as_png.
typedef struct _cef_download_image_callback_t {
    cef_base_ref_counted_t base;
    void(CEF_CALLBACK* on_download_image_finished)(struct _cef_download_image_callback_t* self,
                                                   const cef_string_t* image_url, int http_status_code,
                                                   cef_image_t* image);
} cef_download_image_callback_t;

// Holds the window side of a browser and exists only in the browser process; in a render process
// get_host gives nothing usable. The long runs of slots keep the few typed members at their
// places.
typedef struct _cef_browser_host_t {
    cef_base_ref_counted_t base;
    CEF_SLOT(get_browser);
    // With force_close zero the page's unload handlers run and the user may choose to stay, so the
    // browser can survive the call. Nonzero skips that question. Either way closing is
    // asynchronous and is finished only at on_before_close.
    void(CEF_CALLBACK* close_browser)(struct _cef_browser_host_t* self, int force_close);
    CEF_SLOT(try_close_browser);
    CEF_SLOT(is_ready_to_be_closed);
    void(CEF_CALLBACK* set_focus)(struct _cef_browser_host_t* self, int focus);
    HWND(CEF_CALLBACK* get_window_handle)(struct _cef_browser_host_t* self);
    CEF_SLOT(get_opener_window_handle);
    CEF_SLOT(get_opener_identifier);
    CEF_SLOT(has_view);
    CEF_SLOT(get_client);
    CEF_SLOT(get_request_context);
    CEF_SLOT(can_zoom);
    CEF_SLOT(zoom);
    CEF_SLOT(get_default_zoom_level);
    // The level is an exponent, not a percentage: scale is 1.2 to the power of the level. Level 0
    // is 100%, 1 is 120%, 2 is 144% and -1 about 83%.
    double(CEF_CALLBACK* get_zoom_level)(struct _cef_browser_host_t* self);
    void(CEF_CALLBACK* set_zoom_level)(struct _cef_browser_host_t* self, double zoomLevel);
    CEF_SLOT(run_file_dialog);
    void(CEF_CALLBACK* start_download)(struct _cef_browser_host_t* self, const cef_string_t* url);
    // Returns at once and reports through callback. A max_image_size of zero sets no limit, and
    // is_favicon nonzero keeps cookies out of the request.
    void(CEF_CALLBACK* download_image)(struct _cef_browser_host_t* self, const cef_string_t* image_url,
                                       int is_favicon, uint32_t max_image_size, int bypass_cache,
                                       cef_download_image_callback_t* callback);
    CEF_SLOT(print);
    CEF_SLOT(print_to_pdf);
    CEF_SLOT(find);
    CEF_SLOT(stop_finding);
    // If developer tools are already open for this browser, they are brought to the front and the
    // window and client arguments have no effect.
    void(CEF_CALLBACK* show_dev_tools)(struct _cef_browser_host_t* self, const cef_window_info_t* windowInfo,
                                       struct _cef_client_t* client, const cef_browser_settings_t* settings,
                                       const cef_point_t* inspect_element_at);
    void(CEF_CALLBACK* close_dev_tools)(struct _cef_browser_host_t* self);
    int(CEF_CALLBACK* has_dev_tools)(struct _cef_browser_host_t* self);
    CEF_SLOT(send_dev_tools_message);
    CEF_SLOT(execute_dev_tools_method);
    CEF_SLOT(add_dev_tools_message_observer);
    CEF_SLOT(get_navigation_entries);
    CEF_SLOT(replace_misspelling);
    CEF_SLOT(add_word_to_dictionary);
    CEF_SLOT(is_window_rendering_disabled);
    CEF_SLOT(was_resized);
    void(CEF_CALLBACK* was_hidden)(struct _cef_browser_host_t* self, int hidden);
    CEF_SLOT(notify_screen_info_changed);
    CEF_SLOT(invalidate);
    CEF_SLOT(send_external_begin_frame);
    CEF_SLOT(send_key_event);
    CEF_SLOT(send_mouse_click_event);
    CEF_SLOT(send_mouse_move_event);
    CEF_SLOT(send_mouse_wheel_event);
    CEF_SLOT(send_touch_event);
    CEF_SLOT(send_capture_lost_event);
    // Call this when the host window starts to move or resize. The engine can't see a parent's
    // movement by itself, and open drop-down lists would stay behind at the old screen position.
    void(CEF_CALLBACK* notify_move_or_resize_started)(struct _cef_browser_host_t* self);
    CEF_SLOT(get_windowless_frame_rate);
    CEF_SLOT(set_windowless_frame_rate);
    CEF_SLOT(ime_set_composition);
    CEF_SLOT(ime_commit_text);
    CEF_SLOT(ime_finish_composing_text);
    CEF_SLOT(ime_cancel_composition);
    CEF_SLOT(drag_target_drag_enter);
    CEF_SLOT(drag_target_drag_over);
    CEF_SLOT(drag_target_drag_leave);
    CEF_SLOT(drag_target_drop);
    CEF_SLOT(drag_source_ended_at);
    CEF_SLOT(drag_source_system_drag_ended);
    CEF_SLOT(get_visible_navigation_entry);
    CEF_SLOT(set_accessibility_state);
    CEF_SLOT(set_auto_resize_enabled);
    CEF_SLOT(set_audio_muted);
    CEF_SLOT(is_audio_muted);
    int(CEF_CALLBACK* is_fullscreen)(struct _cef_browser_host_t* self);
    // Leads back to on_fullscreen_mode_change with zero, so window changes belong in that
    // callback, where an exit started by the page arrives too.
    void(CEF_CALLBACK* exit_fullscreen)(struct _cef_browser_host_t* self, int will_cause_resize);
} cef_browser_host_t;

typedef struct _cef_browser_t {
    cef_base_ref_counted_t base;
    int(CEF_CALLBACK* is_valid)(struct _cef_browser_t* self);
    cef_browser_host_t*(CEF_CALLBACK* get_host)(struct _cef_browser_t* self);
    int(CEF_CALLBACK* can_go_back)(struct _cef_browser_t* self);
    void(CEF_CALLBACK* go_back)(struct _cef_browser_t* self);
    int(CEF_CALLBACK* can_go_forward)(struct _cef_browser_t* self);
    void(CEF_CALLBACK* go_forward)(struct _cef_browser_t* self);
    int(CEF_CALLBACK* is_loading)(struct _cef_browser_t* self);
    void(CEF_CALLBACK* reload)(struct _cef_browser_t* self);
    void(CEF_CALLBACK* reload_ignore_cache)(struct _cef_browser_t* self);
    void(CEF_CALLBACK* stop_load)(struct _cef_browser_t* self);
    // Stays the same for the browser's whole life and is unique among them, which makes it a
    // better map key than the pointer.
    int(CEF_CALLBACK* get_identifier)(struct _cef_browser_t* self);
    // Needed because two different struct pointers may stand for one browser. Comparing addresses
    // could say "different" wrongly. As an argument, that gives away a reference.
    int(CEF_CALLBACK* is_same)(struct _cef_browser_t* self, struct _cef_browser_t* that);
    int(CEF_CALLBACK* is_popup)(struct _cef_browser_t* self);
    CEF_SLOT(has_document);
    cef_frame_t*(CEF_CALLBACK* get_main_frame)(struct _cef_browser_t* self);
    cef_frame_t*(CEF_CALLBACK* get_focused_frame)(struct _cef_browser_t* self);
    cef_frame_t*(CEF_CALLBACK* get_frame_by_identifier)(struct _cef_browser_t* self, const cef_string_t* identifier);
} cef_browser_t;

// ---------------------------------------------------------------------------------------
// Script contexts and values (render process).

typedef struct _cef_v8context_t {
    cef_base_ref_counted_t base;
    CEF_SLOT(get_task_runner);
    int(CEF_CALLBACK* is_valid)(struct _cef_v8context_t* self);
    cef_browser_t*(CEF_CALLBACK* get_browser)(struct _cef_v8context_t* self);
    cef_frame_t*(CEF_CALLBACK* get_frame)(struct _cef_v8context_t* self);
    // Returns the page's global object, the one script sees as window. Values set on it become
    // visible to the page as global names.
    struct _cef_v8value_t*(CEF_CALLBACK* get_global)(struct _cef_v8context_t* self);
} cef_v8context_t;

typedef struct _cef_v8handler_t {
    cef_base_ref_counted_t base;
    // One handler can serve several functions, because name says which was called. Return nonzero
    // if handled, with either a result whose reference passes to the engine through retval, or
    // text in exception to throw in script. The object and each argument bring a reference to
    // release; the array itself belongs to the engine.
    int(CEF_CALLBACK* execute)(struct _cef_v8handler_t* self, const cef_string_t* name,
                               struct _cef_v8value_t* object, size_t argumentsCount,
                               struct _cef_v8value_t* const* arguments, struct _cef_v8value_t** retval,
                               cef_string_t* exception);
} cef_v8handler_t;

typedef struct _cef_v8value_t {
    cef_base_ref_counted_t base;
    int(CEF_CALLBACK* is_valid)(struct _cef_v8value_t* self);
    int(CEF_CALLBACK* is_undefined)(struct _cef_v8value_t* self);
    int(CEF_CALLBACK* is_null)(struct _cef_v8value_t* self);
    int(CEF_CALLBACK* is_bool)(struct _cef_v8value_t* self);
    // Test int before uint and double, since the numeric ranges overlap: 5 fits all three,
    // 3000000000 is too large for int but fits uint, and 0.5 is left for double.
    int(CEF_CALLBACK* is_int)(struct _cef_v8value_t* self);
    int(CEF_CALLBACK* is_uint)(struct _cef_v8value_t* self);
    int(CEF_CALLBACK* is_double)(struct _cef_v8value_t* self);
    CEF_SLOT(is_date);
    int(CEF_CALLBACK* is_string)(struct _cef_v8value_t* self);
    // Functions and arrays are objects in script as well, so ask is_function first when functions
    // need other treatment.
    int(CEF_CALLBACK* is_object)(struct _cef_v8value_t* self);
    CEF_SLOT(is_array);
    CEF_SLOT(is_array_buffer);
    int(CEF_CALLBACK* is_function)(struct _cef_v8value_t* self);
    CEF_SLOT(is_promise);
    CEF_SLOT(is_same);
    int(CEF_CALLBACK* get_bool_value)(struct _cef_v8value_t* self);
    int32_t(CEF_CALLBACK* get_int_value)(struct _cef_v8value_t* self);
    uint32_t(CEF_CALLBACK* get_uint_value)(struct _cef_v8value_t* self);
    double(CEF_CALLBACK* get_double_value)(struct _cef_v8value_t* self);
    CEF_SLOT(get_date_value);
    cef_string_userfree_t(CEF_CALLBACK* get_string_value)(struct _cef_v8value_t* self);
    CEF_SLOT(is_user_created);
    CEF_SLOT(has_exception);
    CEF_SLOT(get_exception);
    CEF_SLOT(clear_exception);
    CEF_SLOT(will_rethrow_exceptions);
    CEF_SLOT(set_rethrow_exceptions);
    int(CEF_CALLBACK* has_value_bykey)(struct _cef_v8value_t* self, const cef_string_t* key);
    CEF_SLOT(has_value_byindex);
    int(CEF_CALLBACK* delete_value_bykey)(struct _cef_v8value_t* self, const cef_string_t* key);
    CEF_SLOT(delete_value_byindex);
    // Returns a new reference for each call, so walking an object's keys means releasing one value
    // per key.
    struct _cef_v8value_t*(CEF_CALLBACK* get_value_bykey)(struct _cef_v8value_t* self, const cef_string_t* key);
    CEF_SLOT(get_value_byindex);
    // Takes over the reference to value; add one first if it is still needed afterwards. Attribute
    // 0 makes an ordinary property that script can overwrite, delete and list.
    int(CEF_CALLBACK* set_value_bykey)(struct _cef_v8value_t* self, const cef_string_t* key,
                                       struct _cef_v8value_t* value, cef_v8_propertyattribute_t attribute);
    CEF_SLOT(set_value_byindex);
    CEF_SLOT(set_value_byaccessor);
    int(CEF_CALLBACK* get_keys)(struct _cef_v8value_t* self, cef_string_list_t keys);
} cef_v8value_t;

// ---------------------------------------------------------------------------------------
// Menus, downloads, requests, drags.

typedef struct _cef_menu_model_t {
    cef_base_ref_counted_t base;
    CEF_SLOT(is_sub_menu);
    int(CEF_CALLBACK* clear)(struct _cef_menu_model_t* self);
    size_t(CEF_CALLBACK* get_count)(struct _cef_menu_model_t* self);
    int(CEF_CALLBACK* add_separator)(struct _cef_menu_model_t* self);
    // Own commands need ids from the engine's user range, 26500 to 28500. Lower ids belong to
    // built-in commands and could trigger one of those.
    int(CEF_CALLBACK* add_item)(struct _cef_menu_model_t* self, int command_id, const cef_string_t* label);
    CEF_SLOT(add_check_item);
    CEF_SLOT(add_radio_item);
    CEF_SLOT(add_sub_menu);
    CEF_SLOT(insert_separator_at);
    CEF_SLOT(insert_item_at);
    CEF_SLOT(insert_check_item_at);
    CEF_SLOT(insert_radio_item_at);
    CEF_SLOT(insert_sub_menu_at);
    CEF_SLOT(remove);
    CEF_SLOT(remove_at);
    CEF_SLOT(get_index_of);
    // Valid indexes run from 0 to get_count - 1, and the same index passed to get_label_at and
    // get_type_at describes the same entry.
    int(CEF_CALLBACK* get_command_id_at)(struct _cef_menu_model_t* self, size_t index);
    CEF_SLOT(set_command_id_at);
    CEF_SLOT(get_label);
    cef_string_userfree_t(CEF_CALLBACK* get_label_at)(struct _cef_menu_model_t* self, size_t index);
    CEF_SLOT(set_label);
    CEF_SLOT(set_label_at);
    CEF_SLOT(get_type);
    cef_menu_item_type_t(CEF_CALLBACK* get_type_at)(struct _cef_menu_model_t* self, size_t index);
} cef_menu_model_t;

// The engine lends this only for the length of the callback. Copy the strings and coordinates
// needed later, rather than keeping the object.
typedef struct _cef_context_menu_params_t {
    cef_base_ref_counted_t base;
    int(CEF_CALLBACK* get_xcoord)(struct _cef_context_menu_params_t* self);
    int(CEF_CALLBACK* get_ycoord)(struct _cef_context_menu_params_t* self);
    // A bit mask, not one value: a linked image sets both the link and the media bit, so test with
    // & instead of ==.
    cef_context_menu_type_flags_t(CEF_CALLBACK* get_type_flags)(struct _cef_context_menu_params_t* self);
    cef_string_userfree_t(CEF_CALLBACK* get_link_url)(struct _cef_context_menu_params_t* self);
    CEF_SLOT(get_unfiltered_link_url);
    cef_string_userfree_t(CEF_CALLBACK* get_source_url)(struct _cef_context_menu_params_t* self);
    CEF_SLOT(has_image_contents);
    CEF_SLOT(get_title_text);
    cef_string_userfree_t(CEF_CALLBACK* get_page_url)(struct _cef_context_menu_params_t* self);
    cef_string_userfree_t(CEF_CALLBACK* get_frame_url)(struct _cef_context_menu_params_t* self);
    CEF_SLOT(get_frame_charset);
    CEF_SLOT(get_media_type);
    CEF_SLOT(get_media_state_flags);
    cef_string_userfree_t(CEF_CALLBACK* get_selection_text)(struct _cef_context_menu_params_t* self);
} cef_context_menu_params_t;

// A snapshot for the length of one callback. Don't keep it; store the id and copy out the fields
// needed.
typedef struct _cef_download_item_t {
    cef_base_ref_counted_t base;
    int(CEF_CALLBACK* is_valid)(struct _cef_download_item_t* self);
    int(CEF_CALLBACK* is_in_progress)(struct _cef_download_item_t* self);
    int(CEF_CALLBACK* is_complete)(struct _cef_download_item_t* self);
    int(CEF_CALLBACK* is_canceled)(struct _cef_download_item_t* self);
    CEF_SLOT(is_interrupted);
    CEF_SLOT(get_interrupt_reason);
    CEF_SLOT(get_current_speed);
    // Returns -1 when the server gave no total size, so a progress bar needs a state for "unknown"
    // and must not use the number unchecked.
    int(CEF_CALLBACK* get_percent_complete)(struct _cef_download_item_t* self);
    int64_t(CEF_CALLBACK* get_total_bytes)(struct _cef_download_item_t* self);
    int64_t(CEF_CALLBACK* get_received_bytes)(struct _cef_download_item_t* self);
    CEF_SLOT(get_start_time);
    CEF_SLOT(get_end_time);
    cef_string_userfree_t(CEF_CALLBACK* get_full_path)(struct _cef_download_item_t* self);
    // Identifies the download across its updates. The URL won't do, because the same address can
    // be downloaded twice at once.
    uint32_t(CEF_CALLBACK* get_id)(struct _cef_download_item_t* self);
    cef_string_userfree_t(CEF_CALLBACK* get_url)(struct _cef_download_item_t* self);
    CEF_SLOT(get_original_url);
    cef_string_userfree_t(CEF_CALLBACK* get_suggested_file_name)(struct _cef_download_item_t* self);
} cef_download_item_t;

// May be kept and called after on_before_download has returned, for instance once the user has
// chosen a folder.
typedef struct _cef_before_download_callback_t {
    cef_base_ref_counted_t base;
    void(CEF_CALLBACK* cont)(struct _cef_before_download_callback_t* self, const cef_string_t* download_path,
                             int show_dialog);
} cef_before_download_callback_t;

typedef struct _cef_download_item_callback_t {
    cef_base_ref_counted_t base;
    void(CEF_CALLBACK* cancel)(struct _cef_download_item_callback_t* self);
} cef_download_item_callback_t;

typedef struct _cef_request_t {
    cef_base_ref_counted_t base;
    CEF_SLOT(is_read_only);
    cef_string_userfree_t(CEF_CALLBACK* get_url)(struct _cef_request_t* self);
} cef_request_t;

// Ask is_link, is_fragment or is_file first to learn what is being dragged, then read the matching
// fields.
typedef struct _cef_drag_data_t {
    cef_base_ref_counted_t base;
    CEF_SLOT(clone);
    CEF_SLOT(is_read_only);
    int(CEF_CALLBACK* is_link)(struct _cef_drag_data_t* self);
    int(CEF_CALLBACK* is_fragment)(struct _cef_drag_data_t* self);
    int(CEF_CALLBACK* is_file)(struct _cef_drag_data_t* self);
    cef_string_userfree_t(CEF_CALLBACK* get_link_url)(struct _cef_drag_data_t* self);
    cef_string_userfree_t(CEF_CALLBACK* get_link_title)(struct _cef_drag_data_t* self);
    CEF_SLOT(get_link_metadata);
    cef_string_userfree_t(CEF_CALLBACK* get_fragment_text)(struct _cef_drag_data_t* self);
    CEF_SLOT(get_fragment_html);
    CEF_SLOT(get_fragment_base_url);
    CEF_SLOT(get_file_name);
    CEF_SLOT(get_file_contents);
    CEF_SLOT(get_file_names);
    int(CEF_CALLBACK* get_file_paths)(struct _cef_drag_data_t* self, cef_string_list_t paths);
} cef_drag_data_t;

// ---------------------------------------------------------------------------------------
// Handlers we implement. These are complete: the engine reads members up to the size we set.

typedef struct _cef_life_span_handler_t {
    cef_base_ref_counted_t base;
    // Returning nonzero stops the popup. The pointers after popupFeatures can be written to:
    // change windowInfo or settings, or put another client in *client with its own reference,
    // before returning zero. Without that the popup shares the opener's client, and its callbacks
    // arrive there too.
    int(CEF_CALLBACK* on_before_popup)(struct _cef_life_span_handler_t* self, cef_browser_t* browser,
                                       cef_frame_t* frame, int popup_id, const cef_string_t* target_url,
                                       const cef_string_t* target_frame_name,
                                       cef_window_open_disposition_t target_disposition, int user_gesture,
                                       const cef_popup_features_t* popupFeatures, cef_window_info_t* windowInfo,
                                       struct _cef_client_t** client, cef_browser_settings_t* settings,
                                       struct _cef_dictionary_value_t** extra_info, int* no_javascript_access);
    // Matches a popup_id that on_before_popup allowed but that never became a browser. Anything
    // stored under that id has to be dropped here, as on_after_created won't come.
    void(CEF_CALLBACK* on_before_popup_aborted)(struct _cef_life_span_handler_t* self, cef_browser_t* browser,
                                                int popup_id);
    void(CEF_CALLBACK* on_before_dev_tools_popup)(struct _cef_life_span_handler_t* self, cef_browser_t* browser,
                                                  cef_window_info_t* windowInfo, struct _cef_client_t** client,
                                                  cef_browser_settings_t* settings,
                                                  struct _cef_dictionary_value_t** extra_info,
                                                  int* use_default_window);
    // The earliest point at which the new browser can be used, and so the place to take the
    // reference that on_before_close later gives up.
    void(CEF_CALLBACK* on_after_created)(struct _cef_life_span_handler_t* self, cef_browser_t* browser);
    // Returning zero lets closing go on, and for a windowed browser the engine then sends a close
    // message to the top-level parent window. Return nonzero if the program destroys the browser's
    // window itself.
    int(CEF_CALLBACK* do_close)(struct _cef_life_span_handler_t* self, cef_browser_t* browser);
    // The last callback for this browser. Release every reference to it and its frames here;
    // cef_shutdown must not run until all browsers have reached this point.
    void(CEF_CALLBACK* on_before_close)(struct _cef_life_span_handler_t* self, cef_browser_t* browser);
} cef_life_span_handler_t;

typedef struct _cef_load_handler_t {
    cef_base_ref_counted_t base;
    // Concerns the browser as a whole, once when loading starts and once when it ends, and brings
    // fresh back and forward flags for the buttons.
    void(CEF_CALLBACK* on_loading_state_change)(struct _cef_load_handler_t* self, cef_browser_t* browser,
                                                int isLoading, int canGoBack, int canGoForward);
    // Start, end and error are reported per frame, so a page with embedded frames gives several of
    // each. Check is_main before treating one as the page's own.
    void(CEF_CALLBACK* on_load_start)(struct _cef_load_handler_t* self, cef_browser_t* browser, cef_frame_t* frame,
                                      cef_transition_type_t transition_type);
    void(CEF_CALLBACK* on_load_end)(struct _cef_load_handler_t* self, cef_browser_t* browser, cef_frame_t* frame,
                                    int httpStatusCode);
    void(CEF_CALLBACK* on_load_error)(struct _cef_load_handler_t* self, cef_browser_t* browser, cef_frame_t* frame,
                                      cef_errorcode_t errorCode, const cef_string_t* errorText,
                                      const cef_string_t* failedUrl);
} cef_load_handler_t;

typedef struct _cef_display_handler_t {
    cef_base_ref_counted_t base;
    // Also called for subframes, so an address bar needs the is_main check.
    void(CEF_CALLBACK* on_address_change)(struct _cef_display_handler_t* self, cef_browser_t* browser,
                                          cef_frame_t* frame, const cef_string_t* url);
    void(CEF_CALLBACK* on_title_change)(struct _cef_display_handler_t* self, cef_browser_t* browser,
                                        const cef_string_t* title);
    // The list belongs to the engine: read it during the call and don't free it. Each entry read
    // with cef_string_list_value lands in a cef_string_t that has to be cleared afterwards.
    void(CEF_CALLBACK* on_favicon_urlchange)(struct _cef_display_handler_t* self, cef_browser_t* browser,
                                             cef_string_list_t icon_urls);
    void(CEF_CALLBACK* on_fullscreen_mode_change)(struct _cef_display_handler_t* self, cef_browser_t* browser,
                                                  int fullscreen);
    CEF_SLOT(on_tooltip);
    void(CEF_CALLBACK* on_status_message)(struct _cef_display_handler_t* self, cef_browser_t* browser,
                                          const cef_string_t* value);
    CEF_SLOT(on_console_message);
    CEF_SLOT(on_auto_resize);
    CEF_SLOT(on_loading_progress_change);
    CEF_SLOT(on_cursor_change);
    CEF_SLOT(on_media_access_change);
} cef_display_handler_t;

// A slot left null gives the engine's own behaviour. With run_context_menu unset, the engine
// displays the model as on_before_context_menu left it.
typedef struct _cef_context_menu_handler_t {
    cef_base_ref_counted_t base;
    void(CEF_CALLBACK* on_before_context_menu)(struct _cef_context_menu_handler_t* self, cef_browser_t* browser,
                                               cef_frame_t* frame, cef_context_menu_params_t* params,
                                               cef_menu_model_t* model);
    CEF_SLOT(run_context_menu);
    // Return nonzero for commands dealt with here; zero passes the id on to the engine, which is
    // what built-in entries need.
    int(CEF_CALLBACK* on_context_menu_command)(struct _cef_context_menu_handler_t* self, cef_browser_t* browser,
                                               cef_frame_t* frame, cef_context_menu_params_t* params,
                                               int command_id, cef_event_flags_t event_flags);
    CEF_SLOT(on_context_menu_dismissed);
    CEF_SLOT(run_quick_menu);
    CEF_SLOT(on_quick_menu_command);
    CEF_SLOT(on_quick_menu_dismissed);
} cef_context_menu_handler_t;

// can_download is asked first, and zero there ends the matter before any file name is chosen.
typedef struct _cef_download_handler_t {
    cef_base_ref_counted_t base;
    int(CEF_CALLBACK* can_download)(struct _cef_download_handler_t* self, cef_browser_t* browser,
                                    const cef_string_t* url, const cef_string_t* request_method);
    // Return nonzero and call cont on callback, now or later, to go ahead. Returning zero leaves
    // the decision to the engine's default handling.
    int(CEF_CALLBACK* on_before_download)(struct _cef_download_handler_t* self, cef_browser_t* browser,
                                          cef_download_item_t* download_item, const cef_string_t* suggested_name,
                                          cef_before_download_callback_t* callback);
    // Comes many times for one download, and can come before on_before_download. Be ready for an
    // id not seen yet and for an empty path.
    void(CEF_CALLBACK* on_download_updated)(struct _cef_download_handler_t* self, cef_browser_t* browser,
                                            cef_download_item_t* download_item,
                                            cef_download_item_callback_t* callback);
} cef_download_handler_t;

typedef struct _cef_request_handler_t {
    cef_base_ref_counted_t base;
    // Nonzero cancels the navigation, which then surfaces in on_load_error as ERR_ABORTED. It runs
    // again for each redirect, with is_redirect set.
    int(CEF_CALLBACK* on_before_browse)(struct _cef_request_handler_t* self, cef_browser_t* browser,
                                        cef_frame_t* frame, cef_request_t* request, int user_gesture,
                                        int is_redirect);
    int(CEF_CALLBACK* on_open_urlfrom_tab)(struct _cef_request_handler_t* self, cef_browser_t* browser,
                                           cef_frame_t* frame, const cef_string_t* target_url,
                                           cef_window_open_disposition_t target_disposition, int user_gesture);
    CEF_SLOT(get_resource_request_handler);
    CEF_SLOT(get_auth_credentials);
    CEF_SLOT(on_certificate_error);
    CEF_SLOT(on_select_client_certificate);
    CEF_SLOT(on_render_view_ready);
    CEF_SLOT(on_render_process_unresponsive);
    CEF_SLOT(on_render_process_responsive);
    // Only the page's process is gone; the browser object remains, and a reload starts a new
    // process.
    void(CEF_CALLBACK* on_render_process_terminated)(struct _cef_request_handler_t* self, cef_browser_t* browser,
                                                     int status, int error_code, const cef_string_t* error_string);
    CEF_SLOT(on_document_available_in_main_frame);
} cef_request_handler_t;

typedef struct _cef_drag_handler_t {
    cef_base_ref_counted_t base;
    // Returning nonzero refuses the drag, and zero lets the page handle it as usual.
    int(CEF_CALLBACK* on_drag_enter)(struct _cef_drag_handler_t* self, cef_browser_t* browser, cef_drag_data_t* dragData,
                                     cef_drag_operations_mask_t mask);
    CEF_SLOT(on_draggable_regions_changed);
} cef_drag_handler_t;

typedef enum { KEYEVENT_RAWKEYDOWN_C = 0, KEYEVENT_KEYDOWN_C, KEYEVENT_KEYUP_C, KEYEVENT_CHAR_C } cef_key_event_type_t;

// Has no size member to reveal a mismatch. The two characters take two bytes each and share one
// four-byte unit, which puts focus_on_editable_field at offset 24 and the total at 28 bytes.
typedef struct _cef_key_event_t {
    cef_key_event_type_t type;
    uint32_t modifiers;
    int windows_key_code;
    int native_key_code;
    int is_system_key;
    char16_t character;
    char16_t unmodified_character;
    int focus_on_editable_field;
} cef_key_event_t;

typedef MSG* cef_event_handle_t;

typedef struct _cef_keyboard_handler_t {
    cef_base_ref_counted_t base;
    // Comes before the page sees the key. Return nonzero to swallow it; or set
    // *is_keyboard_shortcut to 1 and return zero to have it offered again in on_key_event.
    int(CEF_CALLBACK* on_pre_key_event)(struct _cef_keyboard_handler_t* self, cef_browser_t* browser,
                                        const cef_key_event_t* event, cef_event_handle_t os_event,
                                        int* is_keyboard_shortcut);
    // Comes after the page has had its chance and left the key unused, so shortcuts handled here
    // give way to the page.
    int(CEF_CALLBACK* on_key_event)(struct _cef_keyboard_handler_t* self, cef_browser_t* browser,
                                    const cef_key_event_t* event, cef_event_handle_t os_event);
} cef_keyboard_handler_t;

// The getters are called by the engine whenever it needs a handler, and each returned pointer
// hands over a reference, so add one before every return. One client can serve many browsers,
// which is why callbacks also receive the browser.
typedef struct _cef_client_t {
    cef_base_ref_counted_t base;
    CEF_SLOT(get_audio_handler);
    CEF_SLOT(get_command_handler);
    cef_context_menu_handler_t*(CEF_CALLBACK* get_context_menu_handler)(struct _cef_client_t* self);
    CEF_SLOT(get_dialog_handler);
    cef_display_handler_t*(CEF_CALLBACK* get_display_handler)(struct _cef_client_t* self);
    cef_download_handler_t*(CEF_CALLBACK* get_download_handler)(struct _cef_client_t* self);
    cef_drag_handler_t*(CEF_CALLBACK* get_drag_handler)(struct _cef_client_t* self);
    CEF_SLOT(get_find_handler);
    CEF_SLOT(get_focus_handler);
    CEF_SLOT(get_frame_handler);
    CEF_SLOT(get_permission_handler);
    CEF_SLOT(get_jsdialog_handler);
    cef_keyboard_handler_t*(CEF_CALLBACK* get_keyboard_handler)(struct _cef_client_t* self);
    cef_life_span_handler_t*(CEF_CALLBACK* get_life_span_handler)(struct _cef_client_t* self);
    cef_load_handler_t*(CEF_CALLBACK* get_load_handler)(struct _cef_client_t* self);
    CEF_SLOT(get_print_handler);
    CEF_SLOT(get_render_handler);
    cef_request_handler_t*(CEF_CALLBACK* get_request_handler)(struct _cef_client_t* self);
    // Receives what render processes send. Return nonzero if the message was known; in both cases
    // the browser, frame and message references are ours to release.
    int(CEF_CALLBACK* on_process_message_received)(struct _cef_client_t* self, cef_browser_t* browser,
                                                   cef_frame_t* frame, cef_process_id_t source_process,
                                                   cef_process_message_t* message);
} cef_client_t;

typedef struct _cef_browser_process_handler_t {
    cef_base_ref_counted_t base;
    CEF_SLOT(on_register_custom_preferences);
    // Runs on the engine's UI thread once the engine is ready, and is the first safe moment to
    // create a browser.
    void(CEF_CALLBACK* on_context_initialized)(struct _cef_browser_process_handler_t* self);
    CEF_SLOT(on_before_child_process_launch);
    // Runs in the process already open, not in the new one. Returning zero has the engine react
    // with its own default window, so return nonzero after opening whatever the command line asks
    // for.
    int(CEF_CALLBACK* on_already_running_app_relaunch)(struct _cef_browser_process_handler_t* self,
                                                       cef_command_line_t* command_line,
                                                       const cef_string_t* current_directory);
    CEF_SLOT(on_schedule_message_pump_work);
    CEF_SLOT(get_default_client);
    CEF_SLOT(get_default_request_context_handler);
} cef_browser_process_handler_t;

// Called inside a render process, whose memory is separate: globals set in the browser process
// don't show up here, so data must travel by process message or command line.
typedef struct _cef_render_process_handler_t {
    cef_base_ref_counted_t base;
    CEF_SLOT(on_web_kit_initialized);
    CEF_SLOT(on_browser_created);
    CEF_SLOT(on_browser_destroyed);
    CEF_SLOT(get_load_handler);
    // Comes for every frame and again after each navigation, since each new document gets a fresh
    // context. Functions put on the global object have to be installed anew every time.
    void(CEF_CALLBACK* on_context_created)(struct _cef_render_process_handler_t* self, cef_browser_t* browser,
                                           cef_frame_t* frame, cef_v8context_t* context);
    CEF_SLOT(on_context_released);
    CEF_SLOT(on_uncaught_exception);
    CEF_SLOT(on_focused_node_changed);
    int(CEF_CALLBACK* on_process_message_received)(struct _cef_render_process_handler_t* self,
                                                   cef_browser_t* browser, cef_frame_t* frame,
                                                   cef_process_id_t source_process, cef_process_message_t* message);
} cef_render_process_handler_t;

// The root object, given to both cef_execute_process and cef_initialize. The engine asks for the
// browser handler in the main process and for the render handler in render processes, so one app
// can supply both.
typedef struct _cef_app_t {
    cef_base_ref_counted_t base;
    // An empty process_type means the browser process; children carry a name such as "renderer".
    // Switches added here take effect because the engine hasn't read the command line yet.
    void(CEF_CALLBACK* on_before_command_line_processing)(struct _cef_app_t* self, const cef_string_t* process_type,
                                                          cef_command_line_t* command_line);
    CEF_SLOT(on_register_custom_schemes);
    CEF_SLOT(get_resource_bundle_handler);
    cef_browser_process_handler_t*(CEF_CALLBACK* get_browser_process_handler)(struct _cef_app_t* self);
    cef_render_process_handler_t*(CEF_CALLBACK* get_render_process_handler)(struct _cef_app_t* self);
} cef_app_t;

} // extern "C"

// The engine's exported functions that the backend calls, as one table filled by
// GetProcAddress. X(name, return type, parameters).
#define CEF_EXPORTS(X)                                                                                       \
    X(cef_api_hash, const char*, (int entry))                                                                \
    X(cef_version_info, int, (int entry))                                                                    \
    X(cef_execute_process, int, (const cef_main_args_t* args, cef_app_t* application, void* sandbox))       \
    X(cef_initialize, int, (const cef_main_args_t* args, const cef_settings_t* settings,                    \
                            cef_app_t* application, void* sandbox))                                          \
    X(cef_shutdown, void, (void))                                                                            \
    X(cef_set_osmodal_loop, void, (int osModalLoop))                                                         \
    X(cef_currently_on, int, (cef_thread_id_t thread))                                                       \
    X(cef_post_task, int, (cef_thread_id_t thread, cef_task_t* task))                                        \
    X(cef_browser_host_create_browser, int, (const cef_window_info_t* windowInfo, cef_client_t* client,    \
                                             const cef_string_t* url, const cef_browser_settings_t* settings, \
                                             struct _cef_dictionary_value_t* extra_info,                      \
                                             struct _cef_request_context_t* request_context))                 \
    X(cef_process_message_create, cef_process_message_t*, (const cef_string_t* name))                        \
    X(cef_v8context_get_current_context, cef_v8context_t*, (void))                                           \
    X(cef_v8value_create_undefined, cef_v8value_t*, (void))                                                  \
    X(cef_v8value_create_null, cef_v8value_t*, (void))                                                       \
    X(cef_v8value_create_bool, cef_v8value_t*, (int value))                                                  \
    X(cef_v8value_create_int, cef_v8value_t*, (int32_t value))                                               \
    X(cef_v8value_create_uint, cef_v8value_t*, (uint32_t value))                                             \
    X(cef_v8value_create_double, cef_v8value_t*, (double value))                                             \
    X(cef_v8value_create_string, cef_v8value_t*, (const cef_string_t* value))                                \
    X(cef_v8value_create_object, cef_v8value_t*, (void* accessor, void* interceptor))                        \
    X(cef_v8value_create_function, cef_v8value_t*, (const cef_string_t* name, cef_v8handler_t* handler))     \
    X(cef_string_utf16_set, int, (const char16_t* src, size_t src_len, cef_string_t* output, int copy))    \
    X(cef_string_utf16_clear, void, (cef_string_t* str))                                                     \
    X(cef_string_userfree_utf16_free, void, (cef_string_userfree_t str))                                     \
    X(cef_string_list_alloc, cef_string_list_t, (void))                                                      \
    X(cef_string_list_size, size_t, (cef_string_list_t list))                                                \
    X(cef_string_list_value, int, (cef_string_list_t list, size_t index, cef_string_t* value))               \
    X(cef_string_list_free, void, (cef_string_list_t list))

// Exported by the engine versions we declare, looked up on its own so a stand-in without it
// still gets its version checked.
typedef int (*cef_get_exit_code_fn)(void);

// The API hash of the Windows build of the version we declare.
#define CEF_DECLARED_API_HASH "0b070263fe1c7304bd90bd7a8338fcc08410d299"
// Change this only together with the API hash above and the structs: another engine version may
// insert or remove a member, and each later offset in that struct would then be wrong.
#define CEF_DECLARED_VERSION_MAJOR 131
