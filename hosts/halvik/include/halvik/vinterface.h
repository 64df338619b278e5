// A network interface of the host, known by its name ("eth0", "wlan0").
#ifndef HALVIK_VINTERFACE_H
#define HALVIK_VINTERFACE_H

#include <halvik/export.h>

#include <string>

namespace halvik
{

class HALVIK_API vinterface
{
  public:
    vinterface();
    explicit vinterface(const std::string &name);
    vinterface(const vinterface &other);
    vinterface &operator=(const vinterface &other);
    virtual ~vinterface();

    bool empty() const;
    bool operator==(const vinterface &other) const;

    // The interface's name.
    std::string toString() const;

  private:
    std::string _name;
};

} // namespace halvik

#endif
