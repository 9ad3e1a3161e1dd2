#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace testing_support
{

// Sets an environment variable for a scope and puts the old value (or its
// absence) back however the scope ends.
class EnvScope
{
  public:
    EnvScope(const char* name, const QByteArray& value)
        : name_(name), saved_(qgetenv(name)), had_(qEnvironmentVariableIsSet(name))
    {
        qputenv(name, value);
    }
    ~EnvScope()
    {
        if (had_)
            qputenv(name_, saved_);
        else
            qunsetenv(name_);
    }
    EnvScope(const EnvScope&) = delete;
    EnvScope& operator=(const EnvScope&) = delete;

  private:
    const char* name_;
    QByteArray saved_;
    bool had_;
};

} // namespace testing_support
