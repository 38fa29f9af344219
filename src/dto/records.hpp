#pragma once
// Every exchange record.
#include "dto/create_link.hpp"
#include "dto/created_link.hpp"
#include "dto/login_options.hpp"
