#include "lib/command.hpp"
