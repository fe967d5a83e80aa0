# seal_rules_bench matches with the tools' seal rules.
target_link_libraries(seal_rules_bench PRIVATE toolcore)
