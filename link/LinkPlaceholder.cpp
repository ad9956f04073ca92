// Filled by SurveyDatMode.
