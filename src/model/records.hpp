#pragma once
// Every persistent record.
#include "model/config.hpp"
#include "model/default_remote.hpp"
#include "model/oauth2_config.hpp"
#include "model/organization.hpp"
#include "model/session.hpp"
#include "model/user.hpp"
#include "model/user_config.hpp"
