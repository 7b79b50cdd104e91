// The render process: script contexts, the layer's script values over the engine's, and
// native functions bound to the program's handlers. Main thread of the render process only.
#include "engine/cef/internal.h"

namespace cef {

namespace {

using ValuePtr = CefPtr<cef_v8value_t>;

ICefv8ValueRef ToLayer(cef_v8value_t* raw);
ValuePtr ToEngine(const ICefv8ValueRef& value);

// Keyed access to an engine object.
class EngineObject : public ICefv8ValueBacking {
public:
    explicit EngineObject(ValuePtr value) : value_(std::move(value)) {}
    cef_v8value_t* raw() const { return value_.get(); }

    bool HasValueByKey(const std::wstring& key) override {
        Str k(key);
        return value_->has_value_bykey(value_.get(), k.get()) != 0;
    }
    ICefv8ValueRef GetValueByKey(const std::wstring& key) override {
        Str k(key);
        ValuePtr v = ValuePtr::Adopt(value_->get_value_bykey(value_.get(), k.get()));
        return v ? ToLayer(v.get()) : nullptr;
    }
    bool SetValueByKey(const std::wstring& key, const ICefv8ValueRef& value, int attribute) override {
        ValuePtr v = ToEngine(value);
        if (!v) return false;
        Str k(key);
        return value_->set_value_bykey(value_.get(), k.get(), v.AddRefFor(), attribute) != 0;
    }
    bool DeleteValueByKey(const std::wstring& key) override {
        Str k(key);
        return value_->delete_value_bykey(value_.get(), k.get()) != 0;
    }
    std::vector<std::wstring> GetKeys() override {
        cef_string_list_t list = api.cef_string_list_alloc();
        value_->get_keys(value_.get(), list);
        auto keys = ListStrings(list);
        api.cef_string_list_free(list);
        return keys;
    }

private:
    ValuePtr value_;
};

// The engine calls a native function through this; it calls the program's handler.
class HandlerObj : public Shared {
public:
    explicit HandlerObj(TCefv8HandlerRef handler) : handler_(std::move(handler)) {
        face_.Init(this);
        face_.s.execute = Execute;
    }
    cef_v8handler_t* Give() { return &face_.s; }  // our creator's reference goes to the engine

private:
    static int CEF_CALLBACK Execute(cef_v8handler_t* self, const cef_string_t* name, cef_v8value_t* object,
                                    size_t count, cef_v8value_t* const* arguments, cef_v8value_t** retval,
                                    cef_string_t* exception);
    TCefv8HandlerRef handler_;
    Face<cef_v8handler_t> face_;
};

class ContextObj : public ICefv8Context {
public:
    explicit ContextObj(CefPtr<cef_v8context_t> context) : context_(std::move(context)) {}
    ICefv8ValueRef GetGlobal() override {
        ValuePtr global = ValuePtr::Adopt(context_->get_global(context_.get()));
        return global ? ToLayer(global.get()) : nullptr;
    }
    ICefBrowserRef GetBrowser() override {
        return WrapBrowser(CefPtr<cef_browser_t>::Adopt(context_->get_browser(context_.get())));
    }
    ICefFrameRef GetFrame() override { return WrapFrame(CefPtr<cef_frame_t>::Adopt(context_->get_frame(context_.get()))); }
    bool IsValid() override { return context_->is_valid(context_.get()) != 0; }

private:
    CefPtr<cef_v8context_t> context_;
};

ICefv8ContextRef WrapContext(cef_v8context_t* adopted) {
    auto c = CefPtr<cef_v8context_t>::Adopt(adopted);
    return Sized(c.get()) ? std::make_shared<ContextObj>(std::move(c)) : nullptr;
}

ICefv8ValueRef ToLayer(cef_v8value_t* v) {
    if (!Sized(v)) return ICefv8Value::NewUndefined();
    if (v->is_null(v)) return ICefv8Value::NewNull();
    if (v->is_bool(v)) return ICefv8Value::NewBool(v->get_bool_value(v) != 0);
    if (v->is_int(v)) return ICefv8Value::NewInt(v->get_int_value(v));
    if (v->is_uint(v)) return ICefv8Value::NewUInt(v->get_uint_value(v));
    if (v->is_double(v)) return ICefv8Value::NewDouble(v->get_double_value(v));
    if (v->is_string(v)) return ICefv8Value::NewString(Take(v->get_string_value(v)));
    if (v->is_function(v)) {
        return ICefv8Value::NewBacked(ICefv8Value::Kind::Function, std::make_shared<EngineObject>(ValuePtr::Share(v)));
    }
    if (v->is_object(v)) {
        return ICefv8Value::NewBacked(ICefv8Value::Kind::Object, std::make_shared<EngineObject>(ValuePtr::Share(v)));
    }
    return ICefv8Value::NewUndefined();
}

ValuePtr ToEngine(const ICefv8ValueRef& value) {
    using Kind = ICefv8Value::Kind;
    if (!value) return ValuePtr::Adopt(api.cef_v8value_create_undefined());
    if (auto* backed = dynamic_cast<EngineObject*>(value->Backing().get())) return ValuePtr::Share(backed->raw());
    switch (value->GetKind()) {
    case Kind::Undefined: return ValuePtr::Adopt(api.cef_v8value_create_undefined());
    case Kind::Null: return ValuePtr::Adopt(api.cef_v8value_create_null());
    case Kind::Bool: return ValuePtr::Adopt(api.cef_v8value_create_bool(value->GetBoolValue() ? 1 : 0));
    case Kind::Int: return ValuePtr::Adopt(api.cef_v8value_create_int(value->GetIntValue()));
    case Kind::UInt: return ValuePtr::Adopt(api.cef_v8value_create_uint(value->GetUIntValue()));
    case Kind::Double: return ValuePtr::Adopt(api.cef_v8value_create_double(value->GetDoubleValue()));
    case Kind::String: {
        Str s(value->GetStringValue());
        return ValuePtr::Adopt(api.cef_v8value_create_string(s.get()));
    }
    case Kind::Function: {
        if (!value->GetFunctionHandler()) return {};
        Str name(value->GetFunctionName());
        auto* handler = new HandlerObj(value->GetFunctionHandler());
        return ValuePtr::Adopt(api.cef_v8value_create_function(name.get(), handler->Give()));
    }
    case Kind::Object: {
        ValuePtr object = ValuePtr::Adopt(api.cef_v8value_create_object(nullptr, nullptr));
        if (!Sized(object.get())) return {};
        for (const auto& key : value->GetKeys()) {
            ValuePtr v = ToEngine(value->GetValueByKey(key));
            Str k(key);
            if (v) object->set_value_bykey(object.get(), k.get(), v.AddRefFor(), V8_PROPERTY_ATTRIBUTE_NONE);
        }
        return object;
    }
    }
    return {};
}

int CEF_CALLBACK HandlerObj::Execute(cef_v8handler_t* self, const cef_string_t* name, cef_v8value_t* object,
                                     size_t count, cef_v8value_t* const* arguments, cef_v8value_t** retval,
                                     cef_string_t* exception) {
    auto* me = Face<cef_v8handler_t>::Of<HandlerObj>(self);
    ValuePtr thisObject = ValuePtr::Adopt(object);
    TCefv8ValueArray args;
    args.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        ValuePtr a = ValuePtr::Adopt(arguments[i]);
        args.push_back(ToLayer(a.get()));
    }
    ICefv8ValueRef result;
    std::wstring error;
    bool handled = false;
    {
        TCefV8ContextScope scope(WrapContext(api.cef_v8context_get_current_context()));
        try {
            handled = me->handler_->Execute(From(name), thisObject ? ToLayer(thisObject.get()) : nullptr, args,
                                            result, error);
        } catch (...) {
            handled = false;  // a handler's failure never reaches the page as a crash
        }
    }
    if (!handled) return 0;
    if (!error.empty()) {
        api.cef_string_utf16_set(reinterpret_cast<const char16_t*>(error.data()), error.size(), exception, 1);
    } else if (result) {
        if (ValuePtr r = ToEngine(result)) *retval = r.AddRefFor();
    }
    return 1;
}

// The process-wide render process handler.
class RenderHandler : public Shared {
public:
    explicit RenderHandler(TCefApplication& app) : app_(app) {
        face_.Init(this);
        face_.s.on_context_created = OnContextCreated;
    }
    cef_render_process_handler_t* AddRefFor() { return face_.AddRefFor(); }

private:
    static void CEF_CALLBACK OnContextCreated(cef_render_process_handler_t* self, cef_browser_t* browser,
                                              cef_frame_t* frame, cef_v8context_t* context) {
        auto* me = Face<cef_render_process_handler_t>::Of<RenderHandler>(self);
        auto b = WrapBrowser(CefPtr<cef_browser_t>::Adopt(browser));
        auto f = WrapFrame(CefPtr<cef_frame_t>::Adopt(frame));
        auto c = WrapContext(context);
        if (!b || !f || !c || !me->app_.OnContextCreated) return;
        TCefV8ContextScope scope(c);
        try {
            me->app_.OnContextCreated(b, f, c);
        } catch (...) {
        }
    }
    TCefApplication& app_;
    Face<cef_render_process_handler_t> face_;
};

} // namespace

cef_render_process_handler_t* RenderProcessHandler(TCefApplication& app) {
    static RenderHandler* handler = new RenderHandler(app);  // lives as long as the process
    return handler->AddRefFor();
}

} // namespace cef
